/*
 * Reduces the rounds to medians and prints them with the goals. Medians keep one odd round from
 * deciding the result. A missed goal is only printed; nothing is returned to the caller.
 */
#include "fps_summary.h"

#include <algorithm>
#include <cstdio>

#include "stats.h"

namespace fps {

double Series::Steadiness() const {
    // With no rounds min_element would return end, which must not be dereferenced.
    if (fps.empty()) return 0;
    // Rounds of 60, 48 and 55 fps give 48 / 60 = 0.80; a single round gives 1.
    return *std::min_element(fps.begin(), fps.end()) / *std::max_element(fps.begin(), fps.end());
}

void Series::Print(const char* label) const {
    std::printf("%-34s median %6.1f fps (rounds:", label, stats::Median(fps));
    for (double f : fps) std::printf(" %.1f", f);
    std::printf("), slowest/fastest %.2f, drawing thread %.2f ms a frame\n", Steadiness(), stats::Median(ms));
}

void PrintSummary(const Series& view, const Series& reference, const Series& tuned, const std::vector<double>& ratios,
                  bool view_only) {
    std::printf("\n");
    view.Print("view (the program as shipped)");
    if (!view_only) {
        reference.Print("reference as shipped");
        tuned.Print("reference with the tuned allocator");
        // The two ratios can differ: view 60, 50, 70 against tuned 40, 50, 80 gives 60 / 50 = 1.2
        // here, but the rounds' ratios 1.5, 1.0, 0.875 have median 1.0. The goal uses the first.
        const double ratio = stats::Median(view.fps) / stats::Median(tuned.fps);
        std::printf("view / tuned reference: %.3f (medians; %.3f the median of the rounds' ratios), goal >= 1.00: %s\n",
                    ratio, stats::Median(ratios), ratio >= 1.0 ? "met" : "missed");
        std::printf("view / reference as shipped: %.2f (medians)\n",
                    stats::Median(view.fps) / stats::Median(reference.fps));
        std::printf("drawing thread CPU a frame, view / tuned reference: %.2f (medians)\n",
                    stats::Median(view.ms) / stats::Median(tuned.ms));
    }
    std::printf("view steadiness, slowest round / fastest: %.2f, goal >= 0.80: %s\n", view.Steadiness(),
                view.Steadiness() >= 0.8 ? "met" : "missed");
}

}  // namespace fps
