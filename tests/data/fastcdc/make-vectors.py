# Expected cut points for the chunker tests, from a second FastCDC 2020 written apart from the
# launcher's (plain Python, gear table computed from MD5 here rather than copied). The input is
# splitmix64 output, little-endian, which the test regenerates. Run: python3 make-vectors.py
import hashlib, struct, sys, math
M64 = (1 << 64) - 1
GEAR = [int.from_bytes(hashlib.md5(bytes([i]) * 64).digest()[:8], 'big') for i in range(256)]
GEAR_LS = [(g << 1) & M64 for g in GEAR]
MASKS = {5:0x0000000001804110,6:0x0000000001803110,7:0x0000000018035100,8:0x0000001800035300,9:0x0000019000353000,10:0x0000590003530000,11:0x0000d90003530000,12:0x0000d90103530000,13:0x0000d90303530000,14:0x0000d90313530000,15:0x0000d90f03530000,16:0x0000d90303537000,17:0x0000d90703537000,18:0x0000d90707537000,19:0x0000d91707537000,20:0x0000d91747537000,21:0x0000d91767537000,22:0x0000d93767537000,23:0x0000d93777537000,24:0x0000d93777577000,25:0x0000db3777577000}
def cut(b, mn, avg, mx):
    bits = round(math.log2(avg))
    ms, ml = MASKS[bits+1], MASKS[bits-1]
    msl, mll = (ms << 1) & M64, (ml << 1) & M64
    out = []; pos = 0; n = len(b)
    while pos < n:
        rem = n - pos
        if rem <= mn:
            out.append(rem); pos += rem; continue
        center = avg
        if rem > mx: rem = mx
        elif rem < center: center = rem
        h = 0; i = mn // 2; res = None
        while i < center // 2:
            a = 2 * i
            h = ((h << 2) + GEAR_LS[b[pos+a]]) & M64
            if h & msl == 0: res = a; break
            h = (h + GEAR[b[pos+a+1]]) & M64
            if h & ms == 0: res = a + 1; break
            i += 1
        if res is None:
            while i < rem // 2:
                a = 2 * i
                h = ((h << 2) + GEAR_LS[b[pos+a]]) & M64
                if h & mll == 0: res = a; break
                h = (h + GEAR[b[pos+a+1]]) & M64
                if h & ml == 0: res = a + 1; break
                i += 1
        if res is None: res = rem
        out.append(res); pos += res
    return out
def splitmix(n, seed):
    s = seed; out = bytearray()
    for _ in range((n + 7) // 8):
        s = (s + 0x9E3779B97F4A7C15) & M64
        z = s
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
        z ^= z >> 31
        out += struct.pack('<Q', z)
    return bytes(out[:n])

def lengths_digest(L):
    return hashlib.sha256(','.join(map(str, L)).encode()).hexdigest()

if __name__ == '__main__':
    assert GEAR[0] == 0x3b5d3c7d207e37dc and GEAR[1] == 0x784d68ba91123086
    assert GEAR[254] == 0xe1d830d3f16c5ddb and GEAR[255] == 0xaabd2b2a451504e1
    # Large input with the launcher's sizes; bytes [20 MiB, 34 MiB) zeroed for maximum-size cuts.
    d = bytearray(splitmix((48 << 20) + 777, 0x5eed))
    d[20 << 20:34 << 20] = bytes(14 << 20)
    L = cut(bytes(d), 262144, 1048576, 4194304)
    print('large, launcher sizes:', hashlib.sha256(d).hexdigest(), len(L), L)
    for (n, seed, mn, avg, mx) in [((6 << 20) + 300001, 77, 4096, 16384, 65536),
                                   ((3 << 20) + 1, 78, 262144, 1048576, 4194304),
                                   (1300001, 79, 262144, 1048576, 4194304)]:
        L = cut(splitmix(n, seed), mn, avg, mx)
        print(n, seed, mn, avg, mx, '->', len(L), 'chunks, lengths digest', lengths_digest(L))
