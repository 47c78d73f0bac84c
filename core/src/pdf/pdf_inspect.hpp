#pragma once
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace plexora {

// What map extraction makes of each image stream of a PDF, for diagnosis.
// Writes nothing. The result:
//   {"images": [{"object", "generation", "filter", "width", "height",
//                "form": "grey"|"rgb"  or  "skipped": reason}, ...],
//    "winner": {"object", "generation", "width", "height", "form"} | null}
// Every candidate is decoded in full, one at a time. The error is the
// extraction's open-failure text.
Result<Json> inspect_pdf_images(const std::string& path);

}  // namespace plexora
