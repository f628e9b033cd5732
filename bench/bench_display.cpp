// Display benchmarks on the headless windowing layer: one plot frame of a
// 50 x 25 series (1200 cells), and 16 plot windows refreshed together, as
// the dialog's timer refreshes them. Wall time per frame: the work runs on
// the plot threads.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "plot/plot_series.h"
#include "plot/plot_window.h"

namespace {

constexpr int32_t kColumns = 50;
constexpr int32_t kPositions = 25;

// A top-level window holding `count` plots in a grid, each with a random
// 50 x 25 series; made once and kept for the process.
class PlotGrid {
public:
    PlotGrid(int32_t count, int32_t cellWidth, int32_t cellHeight) {
        TqSelectBackend(TQ_BACKEND_HEADLESS);
        WNDCLASSEXA parentClass = {};
        parentClass.cbSize = sizeof parentClass;
        parentClass.lpfnWndProc = DefWindowProcA;
        parentClass.hInstance = TQ_THIS_MODULE;
        parentClass.lpszClassName = "BENCH_PLOT_PARENT";
        RegisterClassExA(&parentClass);
        const int32_t cols = count == 1 ? 1 : 4;
        const int32_t rows = (count + cols - 1) / cols;
        parent_ = CreateWindowExA(0, "BENCH_PLOT_PARENT", "plots", WS_OVERLAPPED | WS_VISIBLE, 0, 0,
                                  cols * cellWidth, rows * cellHeight, nullptr, nullptr, TQ_THIS_MODULE, nullptr);
        PlotFont font;
        std::strcpy(font.face, "Times New Roman");
        font.points = count < 9 ? 10 : 6;
        std::mt19937 random(1);
        std::uniform_real_distribution<double> value(0.0, 0.5);
        for (int32_t i = 0; i < count; ++i) {
            auto* series = PlotSeries::Create(new PlotSeries, "DATA", kColumns, kPositions);
            for (int32_t c = 0; c < kColumns; ++c) series->x[c] = 1000.0 * c * 2200 / 44100;
            for (int32_t p = 0; p < kPositions; ++p) series->y[p] = 180.0 * p / (kPositions - 1) - 90.0;
            for (int32_t k = 0; k < kColumns * kPositions; ++k) series->values[k] = value(random);
            PlotSeries::Publish(series, series->values, kColumns * kPositions);
            auto* plot = new PlotWindow;
            const std::string className = "BENCHGRAPH" + std::to_string(i);
            plot->Start(parent_, (i % cols) * cellWidth + 2, (i / cols) * cellHeight + 2, cellWidth - 4,
                        cellHeight - 4, font, className.c_str());
            plot->AttachSeries(series);
            plot->SetAxisTitles("Time [ms]", "Position [degree]", "");
            plot->SetRanges(0.0, 2494.3311, -90.0, 90.0, 0.0, 1.0);
            plot->DrawAxes();
            plots_.push_back(plot);
        }
        for (PlotWindow* plot : plots_)
            while (plot->WindowHandle() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        RefreshAll();   // the first frames build fonts and contexts
    }
    // Asks every plot for a frame and waits until each has drawn one more.
    void RefreshAll() {
        std::vector<uint32_t> before;
        for (PlotWindow* plot : plots_) before.push_back(plot->framesDrawn.load());
        for (PlotWindow* plot : plots_) plot->PostRefresh();
        for (size_t i = 0; i < plots_.size(); ++i)
            while (plots_[i]->framesDrawn.load() == before[i]) std::this_thread::yield();
    }

private:
    HWND parent_ = nullptr;
    std::vector<PlotWindow*> plots_;
};

void BM_PlotFrame(benchmark::State& state) {
    static PlotGrid grid(1, 400, 300);
    for (auto _ : state) grid.RefreshAll();
    state.counters["cells"] = kColumns * (kPositions - 1);
}
BENCHMARK(BM_PlotFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SixteenGraphsRefresh(benchmark::State& state) {
    static PlotGrid grid(16, 200, 150);
    for (auto _ : state) grid.RefreshAll();
    state.counters["graphs"] = 16;
}
BENCHMARK(BM_SixteenGraphsRefresh)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
