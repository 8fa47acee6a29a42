#!/usr/bin/env bash
# Writes link-time stand-ins of glibc's libc.so.6, libm.so.6 and the dynamic loader into OUTDIR,
# in which every symbol carries the newest version that is not newer than CEILING (for example
# 2.28), taken from this machine's glibc; symbols that only came later are left out. A library
# linked against them (-L OUTDIR) asks at run time for those versions only, which glibc keeps for
# good, so it loads on every glibc from CEILING on; a call with nothing that old fails the link.
#
#   glibc-floor-stubs.sh OUTDIR CEILING CC
set -euo pipefail
out=${1:?OUTDIR}
ceiling=${2:?CEILING}
cc=${3:-cc}
multiarch=$(${cc} -print-multiarch)
libdir=/lib/$multiarch
mkdir -p "$out"

# stub NAME FILE: OUTDIR/NAME, a shared object with FILE's symbols at their chosen versions.
stub() {
  local soname=$1 real=$2
  LC_ALL=C objdump -T "$real" | awk -v ceiling="$ceiling" -v asm="$out/$soname.s" -v map="$out/$soname.map" '
    function hex(text,   i, n) {
      n = 0
      for (i = 1; i <= length(text); i++) n = n * 16 + index("0123456789abcdef", substr(text, i, 1)) - 1
      return n
    }
    function newer(a, b,   x, y, n, m, i) {  # version a newer than version b (dotted numbers)
      n = split(a, x, "."); m = split(b, y, ".")
      for (i = 1; i <= (n > m ? n : m); i++) {
        if ((x[i] + 0) > (y[i] + 0)) return 1
        if ((x[i] + 0) < (y[i] + 0)) return 0
      }
      return 0
    }
    # Lines: address flags... type section size version name; hidden versions in parentheses.
    $NF !~ /^GLIBC_/ && match($0, /(\(GLIBC_[0-9.]+\)|GLIBC_[0-9.]+) +[^ ]+$/) {
      if ($0 ~ /\*UND\*|\*ABS\*/) next
      name = $NF; version = $(NF - 1); gsub(/[()]/, "", version)
      number = substr(version, 7)
      if (newer(number, ceiling)) next
      if (name in chosen && !newer(number, substr(chosen[name], 7))) next
      chosen[name] = version
      kind[name] = ($0 ~ / DO /) ? "object" : "function"
      size[name] = hex($(NF - 2))
    }
    END {
      print "\t.text" > asm
      for (name in chosen) {
        print "\t.globl " name "\n\t.type " name ", @" kind[name] > asm
        if (kind[name] == "object") {
          print "\t.data\n\t.size " name ", " (size[name] > 0 ? size[name] : 1) "\n" name ":\n\t.zero " (size[name] > 0 ? size[name] : 1) "\n\t.text" > asm
        } else {
          print name ":\n\tret" > asm
        }
        members[chosen[name]] = members[chosen[name]] "\t\t" name ";\n"
      }
      for (version in members) print version " {\n\tglobal:\n" members[version] "};" > map
    }'
  ${cc} -shared -nostdlib -Wl,-soname,"$soname" -Wl,--version-script="$out/$soname.map" \
    "$out/$soname.s" -o "$out/$soname"
}

loader=$(basename "$(${cc} -print-file-name=ld-linux-x86-64.so.2 | xargs readlink -f)")
stub libc.so.6 "$libdir/libc.so.6"
stub libm.so.6 "$libdir/libm.so.6"
stub ld-linux-x86-64.so.2 "$libdir/ld-linux-x86-64.so.2"

# What -lc and -lm find: the stand-ins, with glibc's static part of libc as the real link has it.
nonshared=$(${cc} -print-file-name=libc_nonshared.a)
echo "GROUP ( $out/libc.so.6 $nonshared AS_NEEDED ( $out/ld-linux-x86-64.so.2 ) )" > "$out/libc.so"
echo "GROUP ( $out/libm.so.6 )" > "$out/libm.so"
: "$loader"
