#pragma once
// A PDF page rendered as the map: rows from the top, band by band.
#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "picture/memory_room.hpp"
#include "picture/row_stream.hpp"

namespace plexora {

struct PageRenderRequest { std::uint32_t page_index = 0; double dpi = 0; };
struct PageRenderLimits { std::chrono::seconds per_band{60}; std::uint64_t memory_bytes = 0; };
Status render_pdf_page(const std::string& pdf_path, const PageRenderRequest& request, RowSink& sink,
                       MemoryRoom room = {}, PageRenderLimits limits = {});
Result<PictureShape> rendered_page_shape(const std::string& pdf_path, const PageRenderRequest& request);

}  // namespace plexora
