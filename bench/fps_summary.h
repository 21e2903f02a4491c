// fps_bench's summary: each kind of run over the rounds, and the goals.
#pragma once

#include <vector>

namespace fps {

// The figures of one kind of run over the rounds.
struct Series {
    std::vector<double> fps;  // frames per second
    std::vector<double> ms;   // the drawing thread's CPU, ms a frame
    void Add(double rate, double cpu_ms) {
        fps.push_back(rate);
        ms.push_back(cpu_ms);
    }
    // The slowest round's rate over the fastest's.
    double Steadiness() const;
    // One line: the median, each round, the steadiness, the CPU a frame.
    void Print(const char* label) const;
};

// The three series' lines, the ratios and the goals: the view at least as
// fast as the tuned reference (medians), its slowest round at least 0.8 of
// its fastest. `ratios` are the rounds' view / tuned reference.
void PrintSummary(const Series& view, const Series& reference, const Series& tuned, const std::vector<double>& ratios,
                  bool view_only);

}  // namespace fps
