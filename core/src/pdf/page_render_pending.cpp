// Stands in for the page renderer until it is merged; drop this file then.
#include "pdf/page_render.hpp"

namespace plexora {

namespace {
constexpr const char* pending_text = "Отрисовка страниц PDF пока не поддерживается";
}

Status render_pdf_page(const std::string&, const PageRenderRequest&, RowSink&, MemoryRoom, PageRenderLimits) {
    return fail(pending_text);
}

Result<PictureShape> rendered_page_shape(const std::string&, const PageRenderRequest&) { return fail(pending_text); }

}  // namespace plexora
