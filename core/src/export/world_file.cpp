#include "export/world_file.hpp"

#include <charconv>

namespace plexora {

namespace {

// The shortest text that reads back as the same double, in any locale.
std::string number_text(double value) {
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

}  // namespace

std::string world_file_text(const std::array<double, 6>& pixel_to_crs, std::uint32_t left, std::uint32_t top) {
    const auto& [a, b, c, d, e, f] = pixel_to_crs;
    const double column = left + 0.5;
    const double row = top + 0.5;
    const double lines[] = {a, d, b, e, a * column + b * row + c, d * column + e * row + f};
    std::string text;
    for (double line : lines) text += number_text(line) + "\n";
    return text;
}

std::filesystem::path world_file_path(const std::filesystem::path& picture) {
    auto extension = picture.extension().string();
    for (auto& letter : extension) letter = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    auto path = picture;
    path.replace_extension(extension == ".png" ? ".pgw" : ".jgw");
    return path;
}

}  // namespace plexora
