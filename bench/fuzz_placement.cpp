// Feeds the page reader and the map decision random content streams, built
// from the operators and operands real pages use (and from bytes flipped in
// them), on a page with pictures, forms within forms, a form that draws
// itself and an inline image. Runs until the time is up; before each run
// the PDF is written to OUT.pdf, so the file that was being read when the
// process died is there to keep as a test.
//
//   fuzz_placement SECONDS OUT.pdf [SEED]
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "pdf/map_plan.hpp"
#include "pdf/page_placement.hpp"
#include "pdf/pdf_images.hpp"

namespace {

const std::vector<std::string> words = {
    "q", "Q", "cm", "re", "m", "l", "c", "v", "y", "h", "S", "s", "f", "F", "f*", "B", "b*", "n", "W", "W*", "g", "rg",
    "k", "G", "RG", "K", "cs", "scn", "BT", "ET", "Tf", "Td", "TD", "Tm", "T*", "Tj", "TJ", "'", "\"", "Tr", "Tz", "TL",
    "Ts", "Tc", "w", "sh", "Do", "BI", "ID", "EI", "gs", "d0", "BX", "EX", "/Im0", "/Im1", "/Fo1", "/Self", "/Deep",
    "/F1", "/Nope", "0", "1", "-1", "0.5", "1e308", "100000000000000000000000000000000000000.0", "-0.0", "3", "255",
    "612", "792", "(text)", "<414243>", "[(a) -200 (b)]", "[", "]", "<<", ">>", "/W", "/H", "4", "/CS", "/G", "/BPC",
    "8", "true", "null", "(unbalanced", "%comment\n", "\n",
};

std::string random_content(std::mt19937_64& random) {
    std::string content;
    const int count = std::uniform_int_distribution<int>(1, 400)(random);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    for (int i = 0; i < count; ++i) {
        // Mostly well-formed placements, with noise between them.
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
            case 0: content += "q 200 0 0 100 50 60 cm /Im0 Do Q "; break;
            case 1: content += "q 0 50 -50 0 300 300 cm /Im1 Do Q "; break;
            case 2: content += "BI /W 4 /H 4 /CS /G /BPC 8 ID 0123456789abcdef EI "; break;
            default: content += words[pick(random)] + ' ';
        }
    }
    // Flip a few bytes.
    const int flips = std::uniform_int_distribution<int>(0, 4)(random);
    for (int i = 0; i < flips && !content.empty(); ++i) {
        content[std::uniform_int_distribution<std::size_t>(0, content.size() - 1)(random)] =
            static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    }
    return content;
}

void write_pdf(const std::string& content, const std::string& form_content, const char* path) {
    QPDF pdf;
    pdf.emptyPDF();
    auto image = [&](int width, int height) {
        auto stream = pdf.newStream(std::string(static_cast<std::size_t>(width * height), '\x80'));
        stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Image /Width " + std::to_string(width) +
                                                   " /Height " + std::to_string(height) +
                                                   " /ColorSpace /DeviceGray /BitsPerComponent 8 >>"));
        return stream;
    };
    auto im0 = image(40, 20), im1 = image(20, 20);
    auto form = [&](const std::string& body, const std::string& matrix) {
        auto stream = pdf.newStream(body);
        stream.replaceDict(QPDFObjectHandle::parse("<< /Type /XObject /Subtype /Form /BBox [0 0 500 500] /Matrix " + matrix + " >>"));
        return stream;
    };
    auto self = form(form_content + " /Self Do", "[1 0 0 1 0 0]");
    auto inner = form(form_content, "[2 0 0 2 10 10]");
    auto outer = form("/Fo1 Do " + form_content, "[0.5 0 0 0.5 0 0]");
    auto resources = [&](QPDFObjectHandle xobjects) {
        auto dict = QPDFObjectHandle::newDictionary();
        dict.replaceKey("/XObject", xobjects);
        return dict;
    };
    auto xobjects = QPDFObjectHandle::newDictionary();
    xobjects.replaceKey("/Im0", im0);
    xobjects.replaceKey("/Im1", im1);
    xobjects.replaceKey("/Self", self);
    xobjects.replaceKey("/Fo1", inner);
    xobjects.replaceKey("/Deep", outer);
    self.getDict().replaceKey("/Resources", resources(xobjects));
    inner.getDict().replaceKey("/Resources", resources(xobjects));
    outer.getDict().replaceKey("/Resources", resources(xobjects));
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", resources(xobjects));
    page.replaceKey("/Contents", pdf.newStream(content));
    QPDFPageDocumentHelper(pdf).addPage(pdf.makeIndirectObject(page), false);
    QPDFWriter writer(pdf, path);
    writer.setCompressStreams(false);
    writer.write();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_placement SECONDS OUT.pdf [SEED]\n");
        return 2;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[1]));
    std::mt19937_64 random(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    long runs = 0, renders = 0, stitches = 0, extracts = 0;
    while (std::chrono::steady_clock::now() < end) {
        write_pdf(random_content(random), random_content(random), argv[2]);
        auto set = plexora::PdfImageSet::open(std::string(argv[2]));
        if (!set) continue;
        const auto plan = plexora::plan_map(*set, {.placement = {.operators = 200'000}});
        renders += plan.source == plexora::MapSource::render;
        stitches += plan.source == plexora::MapSource::stitch;
        extracts += plan.source == plexora::MapSource::extract;
        ++runs;
    }
    std::printf("%ld runs: %ld extract, %ld stitch, %ld render\n", runs, extracts, stitches, renders);
    return 0;
}
