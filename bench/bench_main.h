// The benchmarks' common main part: runs what is registered, and unless the
// command line gives a repetition count, five repetitions in random
// interleaved order with aggregates only, so the benchmarks compared side by
// side see the same load of the machine.
#pragma once

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

// 0 after the run, 1 for arguments Google Benchmark does not know.
inline int run_interleaved_benchmarks(int argc, char **argv) {
    std::vector<char *> args(argv, argv + argc);
    bool reps_given = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0) reps_given = true;
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    if (!reps_given) {
        args.push_back(reps);
        args.push_back(interleave);
        args.push_back(aggregates);
    }
    int n = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
