// quor_machine_scaling: how well this machine runs a trivially parallel
// compute loop on 1, 2, 4, ... threads, the yardstick for the engine's own
// scaling. A fixed amount of double arithmetic on data that stays in each
// thread's cache is split evenly over T threads started once per run; no
// locks, no shared writes. Prints the median wall time of each count over
// the repetitions and its speed-up over the first count (one thread unless
// told otherwise).
//   quor_machine_scaling [--threads=1,2,4,8,15] [--reps=7] [--work=N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Work units of about a microsecond each: a dependent chain of
// multiply-adds over a small private array (the caches hold it).
double Unit(std::vector<double>& data, double seed) {
    double acc = seed;
    for (double& v : data) {
        v = v * 0.999 + acc * 1e-3;
        acc = acc * 0.5 + v;
    }
    return acc;
}

double RunOnce(unsigned threads, unsigned units) {
    std::vector<double> results(threads, 0.0);
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> team;
    for (unsigned t = 0; t < threads; ++t)
        team.emplace_back([t, threads, units, &results] {
            std::vector<double> data(512, 1.0 + t);
            const unsigned mine = units / threads + (t < units % threads ? 1 : 0);
            double acc = 0;
            for (unsigned u = 0; u < mine; ++u) acc += Unit(data, double(u));
            results[t] = acc;
        });
    for (std::thread& member : team) member.join();
    const auto end = std::chrono::steady_clock::now();
    double sum = 0;
    for (double r : results) sum += r;
    if (sum == 42.0) std::puts("");   // keeps the work observable
    return std::chrono::duration<double, std::milli>(end - start).count();
}

std::vector<unsigned> ParseList(const std::string& text) {
    std::vector<unsigned> list;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(',', from);
        if (to == std::string::npos) to = text.size();
        const unsigned value = unsigned(std::strtoul(text.substr(from, to - from).c_str(), nullptr, 10));
        if (value) list.push_back(value);
        from = to + 1;
    }
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> counts = {1, 2, 4, 8, 15};
    unsigned reps = 7, units = 60000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--threads=", 0) == 0)
            counts = ParseList(arg.substr(10));
        else if (arg.rfind("--reps=", 0) == 0)
            reps = unsigned(std::strtoul(arg.c_str() + 7, nullptr, 10));
        else if (arg.rfind("--work=", 0) == 0)
            units = unsigned(std::strtoul(arg.c_str() + 7, nullptr, 10));
        else {
            std::fprintf(stderr, "usage: quor_machine_scaling [--threads=1,2,4] [--reps=N] [--work=N]\n");
            return 2;
        }
    }
    if (counts.empty() || reps < 1 || units < 1) return 2;
    // Repetitions interleave the counts, so that a change of the machine's
    // load touches all of them alike.
    std::vector<std::vector<double>> times(counts.size());
    for (unsigned r = 0; r < reps; ++r)
        for (size_t c = 0; c < counts.size(); ++c) times[c].push_back(RunOnce(counts[c], units));
    double one = 0;
    for (size_t c = 0; c < counts.size(); ++c) {
        std::vector<double>& t = times[c];
        std::sort(t.begin(), t.end());
        const double median = t[t.size() / 2];
        if (c == 0) one = median;
        std::printf("threads %3u  median %9.2f ms  ratio %5.2f\n", counts[c], median, one / median);
    }
    return 0;
}
