#!/usr/bin/env python3
"""The Python binding next to the C++ SDK, in one run against one in-process devsim.

    PYTHONPATH=build/python:build/bench python3 bench/bench_python.py [--repetitions N] [--quick]

Round trip: one small command (the time request, vesk.Client.time against
vesk_client_capi_gettime in a C++ loop), per call.  Decode: devsim's 1280 x 720
live clip, per picture: vesk.Decoder.decode (numpy array out) against the C++
loop of vesk_rtspDecodeFrame and vesk_rtspDecodeFrameGetPtr (the slot's own
buffer), and, as a second line, against the same loop with the SDK's copy of
each picture (vesk_rtspDecodeFrameGet), which is what the array owns.  The two sides
are interleaved repetition by repetition so both see the same machine load;
the medians and their ratios are printed last (goals: 1.2x and 1.05x).
"""

import argparse
import statistics
import time

import bench_python_native as native
import vesk


def python_roundtrip(cam, calls):
    t0 = time.perf_counter()
    for _ in range(calls):
        cam.time()
    return (time.perf_counter() - t0) / calls


def python_decode(decoder, packets, reps):
    pictures = 0
    t0 = time.perf_counter()
    for _ in range(reps):
        for p in packets:
            if decoder.decode(p) is not None:
                pictures += 1
    return (time.perf_counter() - t0) / pictures


def line(name, py, cpp, goal):
    print(f"{name:<12} python {py * 1e6:10.1f} us   c++ {cpp * 1e6:10.1f} us   ratio {py / cpp:5.3f}x"
          f"   (goal <= {goal}x)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--calls", type=int, default=2000, help="round trips per repetition and side")
    ap.add_argument("--decode-reps", type=int, default=2, help="passes over the 50-picture clip per repetition")
    ap.add_argument("--quick", action="store_true", help="a smoke run (CTest): 1 repetition, few calls")
    args = ap.parse_args()
    if args.quick:
        args.repetitions, args.calls, args.decode_reps = 1, 50, 1

    device = native.Device()
    packets = native.clip(1280, 720)
    rt_py, rt_cpp, dec_py, dec_cpp, dec_copy = [], [], [], [], []
    try:
        with vesk.Client(device.address, "admin", "admin") as cam:
            for _ in range(3):
                cam.time()  # warm-up
            for r in range(args.repetitions):
                rt_py.append(python_roundtrip(cam, args.calls))
                rt_cpp.append(native.cpp_roundtrip(device.address, args.calls))
                print(f"round trip  rep {r + 1}: python {rt_py[-1] * 1e6:.1f} us, c++ {rt_cpp[-1] * 1e6:.1f} us")
        # Both decoder slots: one for each side, so neither decodes on the other's.
        with vesk.Decoder() as py_dec, vesk.Decoder() as cpp_slot:
            for r in range(args.repetitions):
                dec_py.append(python_decode(py_dec, packets, args.decode_reps))
                dec_cpp.append(native.cpp_decode(packets, args.decode_reps, cpp_slot._d.slot, False))
                dec_copy.append(native.cpp_decode(packets, args.decode_reps, cpp_slot._d.slot, True))
                print(f"decode      rep {r + 1}: python {dec_py[-1] * 1e6:.1f} us, c++ {dec_cpp[-1] * 1e6:.1f} us,"
                      f" c++ with copy {dec_copy[-1] * 1e6:.1f} us")
    finally:
        device.stop()
    if min(rt_cpp + dec_cpp + dec_copy) <= 0:
        raise SystemExit("bench_python: the C++ side failed")
    print("medians:")
    line("round trip", statistics.median(rt_py), statistics.median(rt_cpp), 1.2)
    line("decode", statistics.median(dec_py), statistics.median(dec_cpp), 1.05)
    line("decode/copy", statistics.median(dec_py), statistics.median(dec_copy), 1.05)


if __name__ == "__main__":
    main()
