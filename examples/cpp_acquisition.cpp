// SPDX-License-Identifier: MIT
// cpp_acquisition: a continuous acquisition of two inputs of a unit through
// korvex.hpp. It fires the software trigger, takes blocks of 1000 scans until
// it has 10 000, prints each block's first scan and mean code, and stops.
// A refused setting shows as an exception naming the field. Built against
// libkorvex_sim it runs without hardware; against libkorvex it talks to a
// real unit.
//
//   cpp_acquisition [unit_id]
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "korvex.hpp"

int main(int argc, char** argv) {
    const int unit_id = argc > 1 ? std::atoi(argv[1]) : 0;
    try {
        korvex::Unit unit(unit_id);

        korvex::Settings settings;
        settings.positions = {{0, 0}, {1, 2}};  // {channel, range}
        settings.interval_us = 100;             // 10 000 scans per second
        settings.samples = 20000;               // rings of two seconds

        settings.positions[1].range = 14;
        try {
            unit.Start(settings);
        } catch (const korvex::SettingsError& e) {
            std::printf("refused: %s\n", e.Detail().c_str());
        }
        settings.positions[1].range = 2;

        korvex::Acquisition run = unit.Start(settings);  // stops itself when it goes
        run.Trigger();
        for (const korvex::Block& block : run.Blocks(1000)) {
            const auto codes = block.Position(0);
            const double mean = std::accumulate(codes.begin(), codes.end(), 0.0) /
                                static_cast<double>(block.Scans());
            std::printf("scan %6lld: %zu scans, position 0 mean code %.1f\n",
                        static_cast<long long>(block.First_Scan()), block.Scans(), mean);
            if (run.Fetched() >= 10000) run.Stop();  // the scans stored still come
        }
        return 0;
    } catch (const korvex::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
