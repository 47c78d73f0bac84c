/*
 * Follows the content stream of a PDF page through qpdf without drawing it, to learn where its
 * pictures land and which of them something else is painted over. place_page settles the page's
 * boxes and rotation, checks that the content decodes within a limit, and passes it to a
 * ContentCallbacks, which tracks the graphics state operator by operator and reports to a
 * PageReader. A form gets a ContentCallbacks of its own but shares that PageReader, so painting
 * order, limits and results run on through nested content. Areas are upright boxes in page space,
 * before the page's rotation. Only when the reading has ended are the pictures compared with the
 * marks.
 */
#include "pdf/page_placement.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <cmath>
#include <functional>
#include <new>
#include <set>

namespace plexora {

// Applies this matrix first and `m` second, points being row vectors as in PDF, so the order
// matters. A scale by 2 then a move by 10 takes x = 3 to 16; the move then the scale takes it to
// 26.
PageMatrix PageMatrix::then(const PageMatrix& m) const {
    return {a * m.a + b * m.c,     a * m.b + b * m.d,     c * m.a + d * m.c,
            c * m.b + d * m.d,     e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
}

bool PageMatrix::finite() const {
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d) && std::isfinite(e) &&
           std::isfinite(f);
}

// Nothing is clamped when the boxes do not meet: 0..1 and 3..4 give left 3 and right 1. Ask
// empty() before using the result as an area.
PageBox PageBox::intersected(const PageBox& o) const {
    return {std::max(left, o.left), std::max(bottom, o.bottom), std::min(right, o.right), std::min(top, o.top)};
}

// An empty side is skipped, not merged, because its coordinates would stretch the result. This
// lets span() start from a default box and add to it.
PageBox PageBox::united(const PageBox& o) const {
    if (empty()) return o;
    if (o.empty()) return *this;
    return {std::min(left, o.left), std::min(bottom, o.bottom), std::max(right, o.right), std::max(top, o.top)};
}

PageBox PageBox::transformed(const PageMatrix& m) const {
    const double xs[] = {left, right, left, right};
    const double ys[] = {bottom, bottom, top, top};
    // Inside out at first, so that the first corner sets all four sides.
    PageBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    for (int i = 0; i < 4; ++i) {
        const double x = m.a * xs[i] + m.c * ys[i] + m.e;
        const double y = m.b * xs[i] + m.d * ys[i] + m.f;
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.bottom = std::min(box.bottom, y);
        box.top = std::max(box.top, y);
    }
    return box;
}

// PDF paints an image into the unit square of user space, so the current matrix alone says where
// it lands.
PageBox PageBox::of_unit_square(const PageMatrix& m) { return PageBox{0, 0, 1, 1}.transformed(m); }

// A hundredth of the shorter side, but at least 2 units: 600 by 400 gives 4, 100 by 50 gives 2.
double edge_margin(const PageBox& picture) {
    // A neat line or frame stroked along the picture's edge, or a
    // hairline of anti-aliasing, is not the map's content.
    return std::max(2.0, 0.01 * std::min(picture.width(), picture.height()));
}

namespace {

// A box less than twice `by` across turns inside out; painted_over then treats it as having no
// inside.
PageBox shrunk(const PageBox& box, double by) { return {box.left + by, box.bottom + by, box.right - by, box.top - by}; }

bool finite_box(const PageBox& box) {
    return std::isfinite(box.left) && std::isfinite(box.right) && std::isfinite(box.bottom) && std::isfinite(box.top);
}

// A missing key, a wrong type and a number that is not finite all give nothing, so each caller
// chooses its own fallback.
std::optional<double> number_of(QPDFObjectHandle value) {
    if (!value.isNumber()) return std::nullopt;
    const double number = value.getNumericValue();
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// A PDF rectangle may name any two opposite corners, so they are sorted: [612 792 0 0] becomes
// left 0, bottom 0, right 612, top 792. One unusable number drops the whole box.
std::optional<PageBox> box_of(QPDFObjectHandle array) {
    if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        auto number = number_of(array.getArrayItem(i));
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    return PageBox{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

std::optional<PageMatrix> matrix_of(QPDFObjectHandle array) {
    if (!array.isArray() || array.getArrayNItems() != 6) return std::nullopt;
    double v[6];
    for (int i = 0; i < 6; ++i) {
        auto number = number_of(array.getArrayItem(i));
        if (!number) return std::nullopt;
        v[i] = *number;
    }
    return PageMatrix{v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Counts a content stream's decoded bytes, ending the read past `limit`:
// the reader holds a content stream whole while it parses it, so one that
// inflates without end is never parsed.
class LengthProbe final : public Pipeline {
public:
    // There is no next pipeline: the decoded bytes are counted here and go nowhere.
    explicit LengthProbe(std::uint64_t limit) : Pipeline("content length", nullptr), limit_(limit) {}
    void write(unsigned char const*, size_t length) override {
        received_ += length;
        // The flag is set before the throw, which breaks off the decoding, so that content_within
        // can read the outcome from the probe once pipeStreamData has returned.
        if (received_ > limit_) {
            over_ = true;
            throw std::length_error("content longer than is read");
        }
    }
    void finish() override {}
    bool over() const { return over_; }

private:
    std::uint64_t limit_;
    std::uint64_t received_ = 0;
    bool over_ = false;
};

// Whether the streams (one, or an array of them) decode to at most `limit` bytes.
bool content_within(QPDFObjectHandle contents, std::uint64_t limit) {
    std::vector<QPDFObjectHandle> streams;
    if (contents.isArray()) {
        for (int i = 0; i < contents.getArrayNItems(); ++i) streams.push_back(contents.getArrayItem(i));
    } else {
        streams.push_back(contents);
    }
    // One probe serves all the streams, so the limit holds for their sum: with a limit of 10 MB,
    // two streams of 6 MB are stopped within the second.
    LengthProbe probe(limit);
    for (auto& stream : streams) {
        if (!stream.isStream()) continue;
        stream.pipeStreamData(&probe, 0, qpdf_dl_generalized, true, false);
        if (probe.over()) return false;
    }
    return true;
}

// Ends the reading of the whole page once a limit is met.
struct StopReading final : std::exception {
    const char* what() const noexcept override { return "page reading stopped at a limit"; }
};

// Operands are counted from the end. White is 1 in gray and in each of RGB, and no ink at all in
// CMYK; `1 1 0.9 rg` is not white, and neither is an operator with too few operands.
bool is_white(const std::vector<QPDFObjectHandle>& operands, std::string_view op) {
    auto at = [&](std::size_t i) { return number_of(operands[operands.size() - i]).value_or(-1); };
    if ((op == "g" || op == "G") && operands.size() >= 1) return at(1) >= 1;
    if ((op == "rg" || op == "RG") && operands.size() >= 3) return at(3) >= 1 && at(2) >= 1 && at(1) >= 1;
    if ((op == "k" || op == "K") && operands.size() >= 4) return at(4) <= 0 && at(3) <= 0 && at(2) <= 0 && at(1) <= 0;
    return false;
}

// Sets the picture's turn, mirror and density from its matrix.
void classify(PlacedPicture& picture) {
    const PageMatrix& m = picture.matrix;
    // A negative determinant means the matrix reverses orientation, which a plain turn does not
    // do.
    const double det = m.a * m.d - m.b * m.c;
    picture.mirrored = det < 0;
    // A mirrored picture is judged as turned after a flip of its rows.
    const double a = m.a, b = m.b, c = picture.mirrored ? -m.c : m.c, d = picture.mirrored ? -m.d : m.d;
    // The tolerance follows the size of the matrix: for a picture 500 points wide, stray terms up
    // to 0.0005 still count as zero.
    const double scale = std::max({std::abs(a), std::abs(b), std::abs(c), std::abs(d)});
    const double tiny = 1e-6 * scale;
    // Zeros alone cannot tell 0 from 180 or 90 from 270, so the signs are tested too. The matrix 0
    // 300 -200 0 has b > 0 and c < 0 and gives 90; a skewed picture or one at another angle leaves
    // `turned` unset.
    if (std::abs(b) <= tiny && std::abs(c) <= tiny && a > 0 && d > 0) picture.turned = 0;
    else if (std::abs(a) <= tiny && std::abs(d) <= tiny && b > 0 && c < 0) picture.turned = 90;
    else if (std::abs(b) <= tiny && std::abs(c) <= tiny && a < 0 && d < 0) picture.turned = 180;
    else if (std::abs(a) <= tiny && std::abs(d) <= tiny && b < 0 && c > 0) picture.turned = 270;
    else picture.turned.reset();
    // The lengths of the picture's mapped sides, so density does not depend on the turn. 3000
    // pixels along 720 points give about 4.17 pixels per point, which is 300 dpi.
    const double along_width = std::hypot(m.a, m.b);
    const double along_height = std::hypot(m.c, m.d);
    picture.pixels_per_point_x = along_width > 0 ? picture.width / along_width : 0;
    picture.pixels_per_point_y = along_height > 0 ? picture.height / along_height : 0;
}

// 0 stands for a size that is missing, not a number, below 1, or 2^32 and more; the range test
// keeps the conversion to 32 bits defined. `short_key` may be null.
std::uint32_t declared_size(QPDFObjectHandle dict, const char* key, const char* short_key) {
    auto value = dict.getKey(key);
    if (value.isNull() && short_key) value = dict.getKey(short_key);
    const auto number = number_of(value).value_or(0);
    return number >= 1 && number < 4294967296.0 ? static_cast<std::uint32_t>(number) : 0;
}

// The state that q saves and Q restores. A form starts from a copy, so its changes do not reach
// the content that drew it. The text matrices are kept outside, in ContentCallbacks, since BT
// resets them.
struct Graphics {
    PageMatrix ctm;
    // The box around the clipping region in page space; for a clip path that is not an upright
    // rectangle it is larger than the region.
    PageBox clip;
    double line_width = 1;
    bool fill_white = false;  // black until told otherwise
    bool stroke_white = false;
    double font_size = 0;
    double char_spacing = 0;
    double horizontal_scale = 1;
    double leading = 0;
    double rise = 0;
    int render_mode = 0;
};

// The reading of one page: shared by the page's content and its forms.
class PageReader {
public:
    // Both arguments are held by reference and must outlive the reader.
    PageReader(PagePlacement& result, const PlacementLimits& limits) : result_(result), limits_(limits) {}

    // Creates the ContentCallbacks for one stream and gives it to `parse`, which runs qpdf's
    // parser over either the page or a form.
    void read_content(QPDFObjectHandle resources, const Graphics& start, const std::function<void(QPDFObjectHandle::ParserCallbacks*)>& parse);

    PagePlacement& result_;
    const PlacementLimits& limits_;
    std::vector<QPDFObjGen> forms_;  // the forms being read, outermost first
    // Counts in painting order across the page and its forms. Only what leaves something inside
    // the clip takes a number.
    std::uint32_t sequence_ = 0;
    // Counts drawings, not different forms: one form drawn ten times adds ten.
    std::uint64_t forms_read_ = 0;

    // Each text is kept once, so a problem repeated thousands of times on a page gives a single
    // note.
    void note(std::string text) {
        if (std::ranges::find(result_.notes, text) == result_.notes.end()) result_.notes.push_back(std::move(text));
    }

    // Something painted over `box` (already in page space).
    void mark(PageBox box, const Graphics& g, bool white, std::int32_t picture = -1) {
        if (!finite_box(box)) return;
        box = box.intersected(g.clip);
        if (box.empty()) return;
        const std::uint32_t sequence = ++sequence_;
        // Set before the limit on marks is tested, so a picture has its place in the order even
        // when its mark is not stored.
        if (picture >= 0) result_.pictures[static_cast<std::size_t>(picture)].sequence = sequence;
        // White paint does not widen the painted area, but it still gets a mark below, since white
        // laid over a picture hides it.
        if (!white) result_.painted = result_.painted ? result_.painted->united(box) : box;
        // Beyond the limit the painted area and the sequence keep growing; only the list stops.
        // painted_over then answers from the flag, as the list no longer shows everything.
        if (result_.marks.size() >= limits_.marks) {
            result_.marks_overflowed = true;
            return;
        }
        result_.marks.push_back({static_cast<float>(box.left), static_cast<float>(box.bottom), static_cast<float>(box.right),
                                 static_cast<float>(box.top), sequence, picture});
    }

    void place_picture(const Graphics& g, std::uint32_t object, std::uint16_t generation, bool inline_image,
                       std::uint32_t width, std::uint32_t height) {
        PlacedPicture picture;
        picture.object = object;
        picture.generation = generation;
        picture.inline_image = inline_image;
        picture.width = width;
        picture.height = height;
        picture.matrix = g.ctm;
        // Tested for being finite separately from the matrix, because finite entries can overflow
        // when multiplied: 1e200 times 1e200 is infinite.
        const double det = g.ctm.a * g.ctm.d - g.ctm.b * g.ctm.c;
        if (!g.ctm.finite() || !std::isfinite(det)) {
            note("a picture placed with a matrix out of range was passed over");
            return;
        }
        picture.extent = PageBox::of_unit_square(g.ctm);
        // Catches a picture squeezed to a line or a point. Such a picture gets a note but no entry
        // and no mark.
        if (std::abs(det) < 1e-9 || picture.extent.empty()) {
            note("a picture placed with a degenerate matrix draws nothing");
            return;
        }
        // The extent is the whole placed picture, `visible` the part within the clip. A picture
        // clipped away entirely leaves no trace, not even a note.
        picture.visible = picture.extent.intersected(g.clip);
        if (picture.visible.empty()) return;
        // A picture over the limit is marked like any other paint, so it can still be found lying
        // over the pictures that are followed.
        if (result_.pictures.size() >= limits_.pictures) {
            note("more pictures than are followed; the rest count as drawing");
            mark(picture.extent, g, false);
            return;
        }
        classify(picture);
        result_.pictures.push_back(picture);
        // Must come after push_back: mark() writes the sequence into the entry with this index.
        mark(picture.extent, g, false, static_cast<std::int32_t>(result_.pictures.size() - 1));
    }

    // The count covers the page and its forms together. StopReading passes through handleObject
    // and read_content up to place_page, which keeps what was gathered so far, with `complete`
    // false.
    void count_operator() {
        if (++result_.operators > limits_.operators) {
            result_.complete = false;
            note("the page holds more operators than are read");
            throw StopReading();
        }
    }
};

// Interprets one content stream. Operands pile up until their operator arrives, then run() acts on
// them. Since each stream has its own state stack, a stray Q inside a form cannot undo the state
// of its page.
class ContentCallbacks final : public QPDFObjectHandle::ParserCallbacks {
public:
    ContentCallbacks(PageReader& reader, QPDFObjectHandle resources, Graphics start)
        : reader_(reader), resources_(std::move(resources)) {
        // The bottom entry is the state the stream starts with. Q leaves it in place, so g() has
        // an entry to return throughout.
        stack_.push_back(start);
    }

    void handleObject(QPDFObjectHandle object) override {
        if (!object.isOperator()) {
            // A run of operands without an operator is damage; keep it bounded.
            if (operands_.size() < 4096) operands_.push_back(object);
            return;
        }
        // Stays outside the try below, and counts operators that run() does not know as well.
        reader_.count_operator();
        const std::string op = object.getOperatorValue();
        // An operator with missing or wrong operands costs only itself: number() throws, a note is
        // made and reading goes on. A limit reached or memory running out must not be swallowed
        // here, so both are thrown on.
        try {
            run(op);
        } catch (const StopReading&) {
            throw;
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
            reader_.note("an operator that could not be read was passed over");
        }
        // The entries of an inline image arrive as operands between BI and ID and have to survive
        // until ID reads them; in that state run() does the clearing.
        if (op != "BI" && !in_inline_) operands_.clear();
    }

    void handleEOF() override {}

private:
    PageReader& reader_;
    QPDFObjectHandle resources_;
    std::vector<Graphics> stack_;
    std::vector<QPDFObjectHandle> operands_;
    // The path being built, in page space.
    PageBox path_;
    // One box for each segment, used for strokes; fills use the box of the whole path.
    std::vector<PageBox> segments_;
    bool segments_overflowed_ = false;
    double x_ = 0, y_ = 0;          // current point, user space
    double start_x_ = 0, start_y_ = 0;
    // Set by W and acted on in finish_path, because a new clip takes effect only after the
    // painting operator that ends its path.
    bool clip_pending_ = false;
    // Text.
    PageMatrix text_matrix_, line_matrix_;
    // Inline image.
    bool in_inline_ = false;
    std::uint32_t inline_width_ = 0, inline_height_ = 0;
    bool inline_mask_ = false;

    // The reference goes stale when q or Q changes the stack, so do not hold it across them.
    Graphics& g() { return stack_.back(); }

    // Counts from the last operand, which is 1. For `1 0 0 1 30 40 cm`, number(2) is 30 and
    // number(1) is 40. The exceptions are turned into a note by handleObject.
    double number(std::size_t from_end) const {
        if (from_end == 0 || from_end > operands_.size()) throw std::out_of_range("operand");
        auto value = number_of(operands_[operands_.size() - from_end]);
        if (!value) throw std::invalid_argument("operand");
        return *value;
    }

    // The box alone cannot say that there is no path: end_path leaves the old values in path_, and
    // a single point has a box without area.
    bool path_empty_ = true;

    // Points are mapped with the matrix in force when they are added. For curves the control
    // points are passed too: a Bézier curve stays within their hull, so the box covers it, though
    // it may be larger.
    void extend_path(std::initializer_list<std::pair<double, double>> points) {
        PageBox segment;
        bool first = true;
        const PageMatrix& m = g().ctm;
        for (auto [x, y] : points) {
            const double px = m.a * x + m.c * y + m.e, py = m.b * x + m.d * y + m.f;
            if (first) segment = {px, py, px, py};
            else segment = {std::min(segment.left, px), std::min(segment.bottom, py), std::max(segment.right, px),
                            std::max(segment.top, py)};
            first = false;
        }
        if (path_empty_) path_ = segment;
        else path_ = {std::min(path_.left, segment.left), std::min(path_.bottom, segment.bottom),
                      std::max(path_.right, segment.right), std::max(path_.top, segment.top)};
        path_empty_ = false;
        // Strokes are judged segment by segment: a frame stroked round a
        // picture lies along its edges, not over it.
        if (segments_.size() < 65536) segments_.push_back(segment);
        else segments_overflowed_ = true;
    }

    void end_path() {
        path_empty_ = true;
        segments_.clear();
        segments_overflowed_ = false;
    }

    static PageBox widened(const PageBox& box, double by) {
        return {box.left - by, box.bottom - by, box.right + by, box.top + by};
    }

    // Reports the path to the reader while leaving it and the clip untouched; finish_path deals
    // with those afterwards.
    void paint(bool fill, bool stroke) {
        if (path_empty_) return;
        const double half_width =
            std::max(g().line_width, 1.0) * std::sqrt(std::abs(g().ctm.a * g().ctm.d - g().ctm.b * g().ctm.c)) / 2;
        if (fill) {
            // Fill and stroke together make one mark, which is white only if both colours are. The
            // mark is the path's whole box, even where the shape does not fill it.
            reader_.mark(stroke ? widened(path_, half_width) : path_, g(), g().fill_white && (!stroke || g().stroke_white));
        } else if (stroke) {
            // With segments left out, the box of the whole path stands in for them, so a stroked
            // frame then counts as covering its inside too.
            if (segments_overflowed_) {
                reader_.mark(widened(path_, half_width), g(), g().stroke_white);
            } else {
                for (const PageBox& segment : segments_) reader_.mark(widened(segment, half_width), g(), g().stroke_white);
            }
        }
    }

    // The order matters: painting still uses the old clip, the new clip needs the path's box, and
    // only then may the path be dropped.
    void finish_path(bool fill, bool stroke) {
        paint(fill, stroke);
        if (clip_pending_ && !path_empty_) g().clip = g().clip.intersected(path_);
        clip_pending_ = false;
        end_path();
    }

    // Marks a string of `bytes` bytes and moves the text position past it. Mode 7 only adds the
    // glyphs to the clip, so like mode 3 it leaves no mark.
    void show_text(double bytes) {
        const Graphics& s = g();
        // Font widths are not looked up: a byte is taken as 0.6 of the font size wide. Ten bytes
        // at size 12, without extra spacing, advance 72 units.
        const double advance = bytes * (0.6 * s.font_size + s.char_spacing) * s.horizontal_scale;
        // Invisible text (3) is the searchable layer of a scan: it paints nothing.
        if (s.render_mode != 3 && s.render_mode != 7 && s.font_size != 0) {
            // From a quarter of the size below the baseline, for descenders, to one size above it:
            // -3 to 12 at size 12. The rise shifts both.
            const PageBox glyphs{0, -0.25 * std::abs(s.font_size) + s.rise, advance, std::abs(s.font_size) + s.rise};
            reader_.mark(glyphs.transformed(text_matrix_.then(s.ctm)), s, false);
        }
        // Done for invisible text too, or the text shown after it would be placed too far back.
        text_matrix_ = PageMatrix{1, 0, 0, 1, advance, 0}.then(text_matrix_);
    }

    // Moves from the start of the current line, not from where the last string ended, so the
    // advance made by show_text is dropped. The shift is in the units of the line matrix, hence
    // its place on the left.
    void move_line(double tx, double ty) {
        line_matrix_ = PageMatrix{1, 0, 0, 1, tx, ty}.then(line_matrix_);
        text_matrix_ = line_matrix_;
    }

    void draw_object(const std::string& name);

    void run(const std::string& op) {
        // Comes first because everything up to EI belongs to the inline image and must not act as
        // page operators.
        if (in_inline_) {
            if (op == "ID") {
                // The operands are key and value in turn. Both the short and the long key names
                // are valid in an inline image.
                for (std::size_t i = 0; i + 1 < operands_.size(); i += 2) {
                    if (!operands_[i].isName()) continue;
                    const std::string key = operands_[i].getName();
                    auto value = number_of(operands_[i + 1]);
                    // 4e9 lies below 2^32, so the clamped value fits the unsigned type.
                    if ((key == "/W" || key == "/Width") && value) inline_width_ = static_cast<std::uint32_t>(std::clamp(*value, 0.0, 4e9));
                    if ((key == "/H" || key == "/Height") && value) inline_height_ = static_cast<std::uint32_t>(std::clamp(*value, 0.0, 4e9));
                    if ((key == "/IM" || key == "/ImageMask") && operands_[i + 1].isBool())
                        inline_mask_ = operands_[i + 1].getBoolValue();
                }
                operands_.clear();
            } else if (op == "EI") {
                in_inline_ = false;
                operands_.clear();
                // A mask is a stencil through which the fill colour is painted, so it counts as
                // drawing, not as a picture. Other inline images have no object number and are
                // placed with 0 0.
                if (inline_mask_) reader_.mark(PageBox::of_unit_square(g().ctm), g(), g().fill_white);
                else reader_.place_picture(g(), 0, 0, true, inline_width_, inline_height_);
            }
            return;
        }
        if (op == "q") {
            if (stack_.size() < 4096) stack_.push_back(g());
        } else if (op == "Q") {
            // An unmatched Q is ignored.
            if (stack_.size() > 1) stack_.pop_back();
        } else if (op == "cm") {
            const PageMatrix m{number(6), number(5), number(4), number(3), number(2), number(1)};
            // The new matrix applies before the current one, so coordinates that follow go through
            // `m` first.
            g().ctm = m.then(g().ctm);
        } else if (op == "w") {
            g().line_width = std::abs(number(1));
        } else if (op == "m") {
            x_ = start_x_ = number(2), y_ = start_y_ = number(1);
            extend_path({{x_, y_}});
        } else if (op == "l") {
            const double x = number(2), y = number(1);
            extend_path({{x_, y_}, {x, y}});
            x_ = x, y_ = y;
        } else if (op == "c") {
            const double x = number(2), y = number(1);
            extend_path({{x_, y_}, {number(6), number(5)}, {number(4), number(3)}, {x, y}});
            x_ = x, y_ = y;
        } else if (op == "v" || op == "y") {
            const double x = number(2), y = number(1);
            // v and y each leave out one control point because it coincides with an end of the
            // curve. It would add nothing to the box, so both share this code.
            extend_path({{x_, y_}, {number(4), number(3)}, {x, y}});
            x_ = x, y_ = y;
        } else if (op == "h") {
            extend_path({{x_, y_}, {start_x_, start_y_}});
            x_ = start_x_, y_ = start_y_;
        } else if (op == "re") {
            const double x = number(4), y = number(3), w = number(2), h = number(1);
            // Four separate sides, so that a stroked rectangle marks its edges and not what it
            // surrounds. Negative widths and heights work too, as extend_path sorts the
            // coordinates.
            extend_path({{x, y}, {x + w, y}});
            extend_path({{x + w, y}, {x + w, y + h}});
            extend_path({{x + w, y + h}, {x, y + h}});
            extend_path({{x, y + h}, {x, y}});
            x_ = start_x_ = x, y_ = start_y_ = y;
        } else if (op == "S" || op == "s") {
            finish_path(false, true);
        } else if (op == "f" || op == "F" || op == "f*") {
            finish_path(true, false);
        } else if (op == "B" || op == "B*" || op == "b" || op == "b*") {
            finish_path(true, true);
        } else if (op == "n") {
            // Paints nothing but still applies a waiting clip; `W n` is the usual way to set one.
            finish_path(false, false);
        } else if (op == "W" || op == "W*") {
            clip_pending_ = true;
        } else if (op == "g" || op == "rg" || op == "k") {
            g().fill_white = is_white(operands_, op);
        } else if (op == "G" || op == "RG" || op == "K") {
            g().stroke_white = is_white(operands_, op);
        } else if (op == "cs" || op == "sc" || op == "scn") {
            // Colours set through a colour space are not evaluated and count as not white.
            g().fill_white = false;
        } else if (op == "CS" || op == "SC" || op == "SCN") {
            g().stroke_white = false;
        } else if (op == "BT") {
            text_matrix_ = line_matrix_ = PageMatrix{};
        } else if (op == "Tf") {
            // Only the size is used; the font's name does not matter, as widths are estimated.
            g().font_size = number(1);
        } else if (op == "Tc") {
            g().char_spacing = number(1);
        } else if (op == "Tz") {
            // The operand is a percentage: 50 halves the widths.
            g().horizontal_scale = number(1) / 100;
        } else if (op == "TL") {
            g().leading = number(1);
        } else if (op == "Ts") {
            g().rise = number(1);
        } else if (op == "Tr") {
            g().render_mode = static_cast<int>(number(1));
        } else if (op == "Td") {
            move_line(number(2), number(1));
        } else if (op == "TD") {
            // `0 -14 TD` sets the leading to 14, so a later T* moves down by the same 14.
            g().leading = -number(1);
            move_line(number(2), number(1));
        } else if (op == "Tm") {
            line_matrix_ = text_matrix_ = PageMatrix{number(6), number(5), number(4), number(3), number(2), number(1)};
        } else if (op == "T*") {
            move_line(0, -g().leading);
        } else if (op == "Tj" || op == "'" || op == "\"") {
            // The two quote operators start a new line before they show their string.
            if (op != "Tj") move_line(0, -g().leading);
            if (!operands_.empty() && operands_.back().isString())
                show_text(static_cast<double>(operands_.back().getStringValue().size()));
        } else if (op == "TJ") {
            if (!operands_.empty() && operands_.back().isArray()) {
                auto array = operands_.back();
                double bytes = 0;
                double adjust = 0;
                for (int i = 0; i < array.getArrayNItems(); ++i) {
                    auto item = array.getArrayItem(i);
                    if (item.isString()) bytes += static_cast<double>(item.getStringValue().size());
                    else if (auto n = number_of(item)) adjust += *n;
                }
                // The strings of the array become one mark, without the adjustments between them;
                // their sum is applied to the text position afterwards.
                show_text(bytes);
                // Adjustments are thousandths of the font size and are subtracted: a sum of 500 at
                // size 12 moves the position back by 6.
                text_matrix_ = PageMatrix{1, 0, 0, 1, -adjust / 1000 * g().font_size * g().horizontal_scale, 0}.then(text_matrix_);
            }
        } else if (op == "sh") {
            // A shading fills the whole clip, so the clip is its area.
            reader_.mark(g().clip, g(), false);
        } else if (op == "Do") {
            if (!operands_.empty() && operands_.back().isName()) draw_object(operands_.back().getName());
        } else if (op == "BI") {
            in_inline_ = true;
            // Reset so that an image without a stated size does not take over that of the one
            // before.
            inline_width_ = inline_height_ = 0;
            inline_mask_ = false;
            operands_.clear();
        }
    }
};

// Images are placed, image masks marked, and forms read in turn through PageReader::read_content,
// which may lead back here. A name that leads to no stream is passed over silently.
void ContentCallbacks::draw_object(const std::string& name) {
    if (!resources_.isDictionary()) return;
    auto xobjects = resources_.getKey("/XObject");
    if (!xobjects.isDictionary()) return;
    auto object = xobjects.getKey(name);
    if (!object.isStream()) return;
    auto dict = object.getDict();
    auto subtype = dict.getKey("/Subtype");
    if (!subtype.isName()) return;
    if (subtype.getName() == "/Image") {
        auto mask = dict.getKey("/ImageMask");
        if (mask.isBool() && mask.getBoolValue()) {
            reader_.mark(PageBox::of_unit_square(g().ctm), g(), g().fill_white);
            return;
        }
        reader_.place_picture(g(), static_cast<std::uint32_t>(object.getObjectID()),
                              static_cast<std::uint16_t>(object.getGeneration()), false,
                              declared_size(dict, "/Width", nullptr), declared_size(dict, "/Height", nullptr));
        return;
    }
    if (subtype.getName() != "/Form") return;
    const QPDFObjGen id = object.getObjGen();
    // forms_ holds only the forms now open, so a form drawn twice in succession is read twice;
    // only one met again inside itself is stopped.
    if (std::ranges::find(reader_.forms_, id) != reader_.forms_.end()) {
        reader_.note("a form that draws itself was drawn once");
        return;
    }
    Graphics inner = g();
    // The form's own matrix applies first, then the one in force at Do. The bounding box is given
    // in the form's coordinates, so the next line needs this combined matrix.
    inner.ctm = matrix_of(dict.getKey("/Matrix")).value_or(PageMatrix{}).then(g().ctm);
    if (auto bbox = box_of(dict.getKey("/BBox"))) inner.clip = inner.clip.intersected(bbox->transformed(inner.ctm));
    if (reader_.forms_.size() >= reader_.limits_.form_depth) {
        reader_.note("forms nested deeper than are followed count as drawing");
        // The unread form is taken to cover all of its clip, so pictures beneath it are not
        // reported as clear.
        reader_.mark(inner.clip, g(), false);
        return;
    }
    auto resources = dict.getKey("/Resources");
    // Old files leave a form's resources to its page.
    if (!resources.isDictionary()) resources = resources_;
    // Drawings are counted as well as nesting, because a few forms that each draw the next several
    // times multiply quickly: five levels of ten drawings come to over 100,000. Passing this limit
    // ends the reading of the page.
    if (++reader_.forms_read_ > reader_.limits_.forms) {
        reader_.result_.complete = false;
        reader_.note("the page draws more forms than are read");
        throw StopReading();
    }
    // Unlike the limit on forms, this one skips only the form at hand: its clip is marked as
    // painted and the content after it is still read.
    if (!content_within(object, reader_.limits_.content_bytes)) {
        reader_.result_.complete = false;
        reader_.note("a content stream is longer than is read");
        reader_.mark(inner.clip, g(), false);
        return;
    }
    // The pop is reached even when the form is damaged, since read_content catches that.
    // StopReading and bad_alloc skip it, but they end the page's reading, so the list is not used
    // again.
    reader_.forms_.push_back(id);
    reader_.read_content(resources, inner, [&](QPDFObjectHandle::ParserCallbacks* callbacks) {
        object.parseAsContents(callbacks);
    });
    reader_.forms_.pop_back();
}

void PageReader::read_content(QPDFObjectHandle resources, const Graphics& start,
                              const std::function<void(QPDFObjectHandle::ParserCallbacks*)>& parse) {
    ContentCallbacks callbacks(*this, std::move(resources), start);
    try {
        parse(&callbacks);
    } catch (const StopReading&) {
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // What was recorded before the damage stays. In a form, only the rest of that form is
        // lost, and the content that drew it goes on.
        result_.complete = false;
        note("a content stream is damaged; what follows the damage is unknown");
    }
}

// Whether the dictionary of resources (and those of its forms) name the
// image, within a bounded walk.
bool names_image(QPDFObjectHandle resources, QPDFObjGen image, std::set<QPDFObjGen>& seen, unsigned depth) {
    if (!resources.isDictionary() || depth > 32 || seen.size() > 100000) return false;
    auto xobjects = resources.getKey("/XObject");
    if (!xobjects.isDictionary()) return false;
    for (const auto& key : xobjects.getKeys()) {
        auto object = xobjects.getKey(key);
        if (!object.isStream()) continue;
        if (object.getObjGen() == image) return true;
        // Forms already walked are not entered again, which also ends cycles. The comparison with
        // `image` stands before this, so the image is recognised whether or not it is in `seen`.
        if (!seen.insert(object.getObjGen()).second) continue;
        auto dict = object.getDict();
        auto subtype = dict.getKey("/Subtype");
        if (subtype.isName() && subtype.getName() == "/Form" &&
            names_image(dict.getKey("/Resources"), image, seen, depth + 1))
            return true;
    }
    return false;
}

}  // namespace

// The box around the visible parts of the pictures at the given indexes, including any gaps
// between them.
PageBox PagePlacement::span(const std::vector<std::size_t>& own) const {
    PageBox area;
    for (std::size_t i : own) area = area.united(pictures[i].visible);
    return area;
}

// Judges the pictures in `own` as one group, such as the tiles of one map: true if other paint
// shows over one of them or in a gap between them. Marks within `margin` of the group's edge do
// not count.
bool PagePlacement::painted_over(const std::vector<std::size_t>& own, double margin) const {
    if (own.empty()) return false;
    if (marks_overflowed) return true;
    const PageBox inside = shrunk(span(own), margin);
    if (inside.empty()) return false;
    std::vector<bool> is_own(pictures.size(), false);
    for (std::size_t i : own) is_own[i] = true;
    for (const Mark& mark : marks) {
        // Pictures of the group do not count against each other, even where they overlap.
        if (mark.picture >= 0 && is_own[static_cast<std::size_t>(mark.picture)]) continue;
        const PageBox shown = mark.box().intersected(inside);
        if (shown.empty()) continue;
        // Drawn after a picture it lies on: it shows over the picture.
        // Anywhere the pictures leave open: it shows in the gap.
        double under = 0;
        for (std::size_t i : own) {
            const PageBox on = shown.intersected(pictures[i].visible);
            if (on.empty()) continue;
            // Order matters here: a mark made before the picture lies under it. The margin is
            // applied to each picture too, so a line along the seam between two tiles is no cover.
            if (mark.sequence > pictures[i].sequence && !mark.box().intersected(shrunk(pictures[i].visible, margin)).empty())
                return true;
            under += on.area();
        }
        // If part of the mark lies on no picture of the group, it shows in a gap: 60 of 100 units
        // covered is below 99.9 and gives true. The thousandth allows for rounding.
        if (under < 0.999 * shown.area()) return true;
    }
    return false;
}

std::uint32_t count_pages(QPDF& pdf) {
    return static_cast<std::uint32_t>(QPDFPageDocumentHelper(pdf).getAllPages().size());
}

// Gives the 0-based index of the first page whose resources name the image; whether the page draws
// it is not checked. A page whose resources cannot be read is skipped.
std::optional<std::uint32_t> page_naming_image(QPDF& pdf, std::uint32_t object, std::uint16_t generation) {
    const QPDFObjGen image(static_cast<int>(object), generation);
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    // Shared by all pages, so a form already searched without success is not walked again for each
    // page that uses it.
    std::set<QPDFObjGen> seen;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        try {
            if (names_image(pages[i].getAttribute("/Resources", false), image, seen, 0))
                return static_cast<std::uint32_t>(i);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception&) {
        }
    }
    return std::nullopt;
}

// Fails for a missing page, for lack of memory and for errors that escape the reading. Limits and
// damaged content instead give a result with `complete` false and a note, so callers have to look
// at both.
Result<PagePlacement> place_page(QPDF& pdf, std::uint32_t page_index, PlacementLimits limits) {
    PagePlacement result;
    result.page_index = page_index;
    try {
        auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
        if (page_index >= pages.size()) return fail("no page " + std::to_string(page_index + 1));
        QPDFPageObjectHelper& page = pages[page_index];
        // A page without a usable media box is drawn on US Letter, as readers do.
        result.media = box_of(page.getAttribute("/MediaBox", false)).value_or(PageBox{0, 0, 612, 792});
        // The crop box falls back to the media box and is cut to it, so it cannot reach outside
        // the page.
        result.visible = box_of(page.getAttribute("/CropBox", false)).value_or(result.media).intersected(result.media);
        if (auto rotate = number_of(page.getAttribute("/Rotate", false))) {
            // Rounds to the nearest quarter turn and brings it into 0 to 270: -90 gives -1 turn,
            // then 3, so 270; 450 leaves 90. Taking the remainder first keeps lround in range for
            // huge values.
            const long turns = std::lround(std::fmod(*rotate, 360.0) / 90.0);
            result.rotate = static_cast<int>(((turns % 4) + 4) % 4) * 90;
        }
        if (result.visible.empty()) {
            result.notes.push_back("the page's box is empty");
            return result;
        }
        if (!content_within(page.getObjectHandle().getKey("/Contents"), limits.content_bytes)) {
            result.complete = false;
            result.notes.push_back("a content stream is longer than is read");
            // With nothing read, the whole visible page counts as painted and no pictures are
            // listed.
            result.painted = result.visible;
            return result;
        }
        Graphics start;
        start.clip = result.visible;
        PageReader reader(result, limits);
        try {
            reader.read_content(page.getAttribute("/Resources", false), start,
                                [&](QPDFObjectHandle::ParserCallbacks* callbacks) { page.parseContents(callbacks); });
        } catch (const StopReading&) {
        }
        // Each picture against what was drawn after it.
        const std::uint64_t work = std::uint64_t{result.pictures.size()} * result.marks.size();
        for (std::size_t i = 0; i < result.pictures.size(); ++i) {
            // Each picture is checked against every mark, so the work is their product. 25,000
            // pictures and 20,000 marks make 500 million pairs, over the bound; all pictures are
            // then reported as painted over, the cautious answer.
            if (work > 400'000'000) {
                result.pictures[i].painted_over = true;
                continue;
            }
            // Another picture over this one counts; the picture itself does not.
            result.pictures[i].painted_over = result.painted_over({i}, edge_margin(result.pictures[i].visible));
        }
        if (work > 400'000'000) result.notes.push_back("too many pictures and marks to tell which lie over which");
    } catch (const std::bad_alloc&) {
        return fail("недостаточно памяти");
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return result;
}

}  // namespace plexora
