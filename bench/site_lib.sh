# Shared by the benchmarks that run the programs on a site: FILES pages in FOLDERS folders, on a guard's
# list with their copies made; the CPU a process has used; whether every row has been checked.
# A guard folder with the site on its list and the backup copies made, as Add folder structure leaves them.
# Each program gets a site of its own: a page one of them left damaged must not meet the other.
prepare() {
  local guard=$1 program=$2 site=$3
  mkdir -p "$guard" "$site"
  cp "$program" "$guard/vostrelund"
  python3 - "$guard" "$site" "$FILES" "$FOLDERS" <<'PY'
import os, struct, sys
guard, site, files, folders = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
os.makedirs(guard + "/Backup", exist_ok=True)
stamp = 1714979290
rows = []
for i in range(files):
    f = i * folders // files
    folder = "%s/section%d/page%d/" % (site, f % 40, f)
    name = "doc%d.html" % i
    path = folder + name
    if not os.path.exists(path):
        os.makedirs(folder, exist_ok=True)
        with open(path, "wb") as out:
            out.write((("<p>page %d</p>\n" % i) * (60 + i % 400)).encode())
        os.utime(path, (stamp, stamp))
    with open(path, "rb") as src, open(guard + "/Backup/" + path.replace("/", "_"), "wb") as out:
        out.write(src.read())
    os.utime(guard + "/Backup/" + path.replace("/", "_"), (stamp, stamp))
    size = os.path.getsize(path) // 1024
    rows.append((name, folder, "%d KB" % (size + 1 if size else 0)))
rows.sort()
with open(guard + "/vostrelund.dta", "wb") as out:
    for name, folder, size in rows:
        out.write(b"\0".join(x.encode() for x in (name, folder, size, "Not checked")) + b"\0")
# dates only, a pass every second, auto fix, the log kept beside the program
record = struct.pack("<II", 0x44000726, 1) + bytes([1, 0, 0, 1, 0, 0])
record += (guard + "/alert.wav").encode().ljust(260, b"\0") + bytes([1, 1]) + (guard + "/vostrelund.log").encode().ljust(260, b"\0")
open(guard + "/vostrelund.ini", "wb").write(record)
PY
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
checked() { [ "$(tr '\0' '\n' < "$1/vostrelund.dta" | grep -c '^Checked (OK)$')" -eq "$FILES" ]; }
