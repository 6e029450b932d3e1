#!/bin/sh
# check_dll.sh OBJDUMP DLL - the Windows DLL as a host built by another compiler needs it:
# exactly the six exports, imports from the system, the C runtime and memmgr.dll
# alone, and each export realigning the stack before it uses it.
set -eu
objdump=$1
dll=$2
headers=$("$objdump" -p "$dll")

exports=$(printf '%s\n' "$headers" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    awk '/^\t\[/ { print $NF }' | sort)
want='datGetItemInfo
datLoadBitmap
datLoadFileIndex
datLoadItem
datUnloadFileIndex
datUnloadItem'
if [ "$exports" != "$want" ]; then
    printf 'exports differ from the six functions:\n%s\n' "$exports" >&2
    exit 1
fi

imports=$(printf '%s\n' "$headers" | awk '/DLL Name:/ { print $3 }' | sort)
for dllName in $imports; do
    case $dllName in
    KERNEL32.dll | USER32.dll | msvcrt.dll | memmgr.dll) ;;
    *)
        echo "imports $dllName, beyond KERNEL32.dll, USER32.dll, msvcrt.dll and memmgr.dll" >&2
        exit 1
        ;;
    esac
done

# Hosts may call with a stack aligned to 4 bytes: the stack pointer is rounded
# down to 16 among the first instructions, before locals are placed.
base=$(printf '%s\n' "$headers" | awk '/^ImageBase/ { print $2 }')
rvas=$(printf '%s\n' "$headers" | sed -n '/^Export Address Table -- /,/^$/p' |
    awk '/Export RVA/ { print $(NF-2) }')
[ -n "$rvas" ] || { echo "no export addresses found" >&2; exit 1; }
for rva in $rvas; do
    start=$((0x$base + 0x$rva))
    code=$("$objdump" -d --start-address=$start --stop-address=$((start + 24)) "$dll")
    if ! printf '%s\n' "$code" | grep -q 'and  *\$0xfffffff0,%esp'; then
        printf 'export at RVA %s does not realign the stack:\n%s\n' "$rva" "$code" >&2
        exit 1
    fi
done
echo "datlib.dll: six exports, allowed imports, stack realigned on entry"
