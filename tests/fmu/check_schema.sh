#!/bin/sh
# Checks FILE against the XML schema SCHEMA with xmllint; when the schema is not there (it comes
# with ../shared beside the checkout), says so and exits 77, which CTest reports as skipped.
schema=$1
file=$2
case "$schema" in
  *fmi3*) version="FMI 3.0" ;;
  *) version="FMI 2.0" ;;
esac
if [ ! -f "$schema" ]; then
  echo "skipped: the $version schema $schema is not there (../shared beside the checkout holds it; see the README)"
  exit 77
fi
exec xmllint --noout --schema "$schema" "$file"
