// Streams one PDF page, drawn by the page renderer, into the tile pyramid
// builder: the render path of a conversion without the catalogue, for
// bench/render_bench.sh. Prints the peak memory of this process and of its
// drawing helper, which /usr/bin/time cannot tell apart.
//
//   render_pyramid PDF DPI OUT_FOLDER [MEMORY_MIB]
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli.hpp"
#include "pdf/page_drawing.hpp"
#include "pdf/page_render.hpp"
#include "tiler/pyramid_builder.hpp"

int main(int argc, char** argv) {
    // This executable is also the drawing helper it starts.
    if (argc > 1 && std::string_view(argv[1]) == plexora::render_page_switch) {
        std::vector<std::string_view> args(argv + 1, argv + argc);
        return plexora::run_cli(args, std::cout, std::cerr);
    }
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: render_pyramid PDF DPI OUT_FOLDER [MEMORY_MIB]\n");
        return 2;
    }
    const std::filesystem::path out = argv[3];
    std::filesystem::create_directories(out);
    plexora::PageRenderLimits limits;
    if (argc == 5) limits.memory_bytes = std::strtoull(argv[4], nullptr, 10) << 20;
    plexora::PyramidBuilder builder(out, 256, plexora::ProgressContext{}, {});
    auto rendered = plexora::render_pdf_page(argv[1], {.page_index = 0, .dpi = std::atof(argv[2])}, builder, {}, limits);
    if (!rendered) {
        std::fprintf(stderr, "render_pyramid: %s\n", rendered.error().c_str());
        return 1;
    }
    auto info = builder.finish();
    if (!info) {
        std::fprintf(stderr, "render_pyramid: %s\n", info.error().c_str());
        return 1;
    }
    rusage self{}, helpers{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &helpers);
    std::printf("%u %u %u %ld %ld\n", info->width, info->height, info->tile_count, self.ru_maxrss, helpers.ru_maxrss);
    return 0;
}
