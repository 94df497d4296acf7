#!/usr/bin/env bash
# A long run of fxhost against fxsim with faults both ways: 500 writes (D
# words, M relays, data register bits, 32-bit counters) and gets, 30 % of the
# exchanges hit (requests lost; replies dropped, one byte changed, cut, NAKed,
# or late). Checks and prints: writes reported done and missing from the
# controller, elements changed that nobody wrote, gets showing another block,
# and the last polled image against the controller's memory. Not part of
# CTest: it takes a few minutes.
# Usage: scripts/fault_run.sh [--seed N] [--writes N] [--late P] [--late-ms MS]
#   (build folder: build, or $FX_BUILD_DIR; FXHOST and FXSIM name other
#   binaries, e.g. an older build's; late replies default to 5 % and 200 ms)
set -euo pipefail
cd "$(dirname "$0")/.."
seed=7
count=500
late=5%
late_ms=200
while [ $# -gt 0 ]; do
  case "$1" in
    --seed) seed="$2"; shift 2 ;;
    --writes) count="$2"; shift 2 ;;
    --late) late="$2"; shift 2 ;;
    --late-ms) late_ms="$2"; shift 2 ;;
    *) echo "usage: $0 [--seed N] [--writes N] [--late P] [--late-ms MS]" >&2; exit 2 ;;
  esac
done
build="${FX_BUILD_DIR:-build}"
if [ -z "${FXHOST:-}" ] || [ -z "${FXSIM:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target fxhost fxsim >/dev/null
fi
work=$(mktemp -d /tmp/fx_fault_run.XXXXXX)
echo "fault run: seed $seed, $count writes, files in $work"

exec python3 - "${FXHOST:-$build/bin/fxhost}" "${FXSIM:-$build/bin/fxsim}" "$work" "$seed" "$count" "$late" \
  "$late_ms" <<'EOF'
import json, os, random, re, select, signal, subprocess, sys, time

fxhost, fxsim, work, seed, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
late, late_ms = sys.argv[6], sys.argv[7]
rng = random.Random(seed)

# The controller's memory: every element the run may touch, non-zero, so a
# value written over by another block's shows.
initial = {}
for i in range(64):
    initial[f"D{i}"] = 0x1000 + 17 * i               # the two get blocks
for i in range(200):
    initial[f"D{2000 + i}"] = 0x2000 + i             # D words written
for i in range(64):
    initial[f"D{4000 + i}"] = 0x5A5A ^ i             # registers whose bits are written
for i in range(0, 256, 3):
    initial[f"M{3000 + i}"] = 1
for i in range(48):
    initial[f"32CV{200 + i}"] = 100000 + i
mem_path = os.path.join(work, "initial.mem")
with open(mem_path, "w") as f:
    f.writelines(f"{k}={v}\n" for k, v in initial.items())

# Writes, each element written at most once, so the memory tells which came.
elements = ([("D", 2000 + i) for i in range(200)] + [("M", 3000 + i) for i in range(256)] +
            [("D_bit", 16 * (4000 + r) + b) for r in range(64) for b in range(16)] +
            [("32CV", i) for i in range(48)])
rng.shuffle(elements)
kinds = {"D": [], "M": [], "D_bit": [], "32CV": []}
for e in elements:
    kinds[e[0]].append(e)
plan = []
for k, share in (("D", 0.32), ("M", 0.3), ("D_bit", 0.3), ("32CV", 0.08)):
    plan += kinds[k][:round(count * share)]
plan = plan[:count]
rng.shuffle(plan)

def name(kind, n):
    if kind == "D_bit":
        return f"D_bit{n // 16}.{n % 16}"
    if kind == "32CV":
        return f"32CV{200 + n}"
    return f"{kind}{n}"

def value_of(mem, el):
    if el.startswith("D_bit"):
        word, bit = el[5:].split(".")
        return (mem.get("D" + word, 0) >> int(bit)) & 1
    return mem.get(el, 0)

# fxhost shows words and 32-bit counters signed, fxsim dumps them unsigned:
# both are readings of the same bits, so values are compared as the bit
# pattern of the element's width. A value neither reading of that width holds
# (or null, a string, a bool) is no pattern and equals nothing.
WIDTHS = {"D": 16, "SD": 16, "TV": 16, "CV": 16, "32CV": 32}

def width(el):
    m = re.match(r"(32CV|D_bit|SD|SM|TV|CV|D|M|X|Y|S|T|C)\d", el)
    if not m:
        raise ValueError(f"no element type in {el!r}")
    return WIDTHS.get(m.group(1), 1)

def pattern(el, v):
    w = width(el)
    low = -(1 << (w - 1)) if w > 1 else 0
    if type(v) is int and low <= v < (1 << w):
        return v & ((1 << w) - 1)
    return None

def same(el, a, b):
    pa = pattern(el, a)
    return pa is not None and pa == pattern(el, b)

lines, written = [], {}
for i, (kind, n) in enumerate(plan):
    el = name(kind, n)
    if kind == "D":
        v = rng.randrange(65536)
    elif kind == "32CV":
        v = rng.randrange(1 << 32)
    else:
        v = 1 - value_of(initial, el)                # a bit always changes
    written[el] = v
    lines.append(f"set {el} {v}")
    if i % 10 == 9:
        lines.append("get D0:32" if i % 20 == 9 else "get D32:32")
n_gets = sum(1 for l in lines if l.startswith("get"))

link, dump = os.path.join(work, "plc"), os.path.join(work, "plc.dump")
faults = ["--drop-request", "5%", "--drop", "5%", "--corrupt", "5%", "--truncate", "5%", "--nak", "5%",
          "--late", late, "--late-ms", late_ms]
# Unpaced and taking any block: the run is about faults, not line timing.
sim = subprocess.Popen([fxsim, "--link", link, "--memory", mem_path, "--dump", dump, "--seed", str(seed),
                        "--no-pace", "--max-bytes", "255", *faults],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
select.select([sim.stdout], [], [], 10)
sim.stdout.readline()
while not os.path.exists(link):
    time.sleep(0.01)
polled = ["D0:64", "D2000:200", "M3000:256", "D4000:64", "32CV200:48"]
host_cmd = [fxhost, "--port", link, "--json", "--turnaround", "50", "--link-timeout", "60", *polled]
print("fxsim " + " ".join(faults) + f" --seed {seed}")
print("fxhost " + " ".join(host_cmd[3:]) + f", {len(lines)} commands on standard input")
t0 = time.time()
host = subprocess.Popen(host_cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
host.stdin.write(("\n".join(lines) + "\n").encode())
host.stdin.flush()
# Once every write and get has been reported, two whole cycles more, so that
# the last one read every block after the last write; then quit.
out, results, cycles_after = [], 0, -1
for raw in host.stdout:
    out.append(raw.decode())
    e = json.loads(raw)
    if e.get("event") in ("write", "get"):
        results += 1
    elif "cycle" in e and results >= len(plan) + n_gets:
        cycles_after += 1
        if cycles_after == 2:
            host.stdin.write(b"quit\n")
            host.stdin.close()
    elif "summary" in e:
        break
host.wait(timeout=60)
err = host.stderr.read()
took = time.time() - t0
sim.send_signal(signal.SIGTERM)
_, sim_err = sim.communicate(timeout=30)

mem = {}
with open(dump) as f:
    for line in f:
        line = line.split("#", 1)[0].strip()
        if line:
            k, v = line.split("=", 1)
            mem[k.strip()] = int(v.strip(), 0)
with open(os.path.join(work, "fxhost.jsonl"), "w") as f:
    f.write("".join(out))
events = [json.loads(l) for l in "".join(out).splitlines() if l.strip()]
summary = next(e["summary"] for e in events if "summary" in e)
ws = [e for e in events if e.get("event") == "write"]
gets = [e for e in events if e.get("event") == "get"]

done = [w for w in ws if w["status"] == "done"]
failed = [w for w in ws if w["status"] != "done"]
missing = [w["write"] for w in done
           if any(not same(el, v, value_of(mem, el)) for el, v in w["values"].items())]
# The echo is what fxhost sent: one that is not what was set would let a
# mangled write pass the check above.
misechoed = [w["write"] for w in done
             if set(w["values"]) - set(written) or any(not same(el, v, written[el]) for el, v in w["values"].items()
                                                       if el in written)]

# Every element nobody wrote keeps its initial value: words, relays, counters
# and the other bits of the registers whose bits were written.
changed = []
for k in set(initial) | set(mem):
    if k.startswith("D") and k[1:].isdigit() and 4000 <= int(k[1:]) < 4064:
        for b in range(16):
            el = f"D_bit{k[1:]}.{b}"
            if el not in written and value_of(mem, el) != value_of(initial, el):
                changed.append(el)
    elif k not in written and mem.get(k, 0) != initial.get(k, 0):
        changed.append(k)

wrong_gets = []
for g in gets:
    if g.get("result") != 1:
        continue
    first = int(g["var"][1:].split(":")[0])
    if any(not same(k, v, initial[f"D{first + i}"])
           for i, (k, v) in enumerate(sorted(g["values"].items(), key=lambda kv: int(kv[0][1:])))):
        wrong_gets.append(g["var"])

last = [e for e in events if "cycle" in e][-1]
fresh = [l for l, age in last["ages_ms"].items() if age is not None and age <= last["wall_ms"]]
stale = sorted(set(polled) - set(fresh))

def in_block(el, label):
    kind, first, n = re.match(r"(32CV|D|M)(\d+):(\d+)", label).groups()
    m = re.match(r"(32CV|D|M)(\d+)$", el)
    return bool(m) and m.group(1) == kind and int(first) <= int(m.group(2)) < int(first) + int(n)

# The driver's image takes a write when it is queued: until the block is read
# well again it shows the value of a write that was then given up. Such an
# element of a block not read in the last cycle may differ; nothing else may.
unconfirmed = {w["write"].split("=", 1)[0].strip() for w in failed}
image_wrong = [k for k, v in last["values"].items() if not same(k, v, value_of(mem, k))
               and not (k in unconfirmed and any(in_block(k, l) for l in stale))]
held = [k for k, v in last["values"].items() if not same(k, v, value_of(mem, k)) and k not in image_wrong]

print(f"fxhost exit {host.returncode} after {took:.0f} s: {summary['frames']} frames, {summary['cycles']} cycles, "
      f"{summary['failed']} failed replies, {summary['late_bytes']} late bytes discarded in {summary['resyncs']} "
      f"resynchronisations, codes {summary['codes']}")
if "sync_reads" in summary:
    print(f"back in step: {summary['sync_reads']} sync reads, {summary['sync_replies_discarded']} late replies "
          f"discarded")
print(sim_err.decode().strip())
print(f"writes: {len(ws)} reported, {len(done)} done, {len(failed)} given up or not queued")
print(f"gets: {len(gets)} reported, {sum(1 for g in gets if g.get('result') == 1)} done")
print(f"writes reported done and missing from the controller: {len(missing)} {missing[:5]}")
print(f"writes echoed with another value than was set: {len(misechoed)} {misechoed[:5]}")
print(f"elements changed that nobody wrote: {len(changed)} {sorted(changed)[:5]}")
print(f"gets showing another block: {len(wrong_gets)}")
print(f"last polled image against the controller: {len(image_wrong)} elements differ {image_wrong[:5]}; "
      f"blocks not read in the last cycle: {stale or 'none'}; {len(held)} element(s) of those hold a write "
      f"given up {held[:5]}")
ok = (host.returncode in (0, 5) and len(ws) == count and not missing and not misechoed and not changed
      and not wrong_gets and not image_wrong)
print("fault run: " + ("PASS" if ok else "FAIL"))
sys.exit(0 if ok else 1)
EOF
