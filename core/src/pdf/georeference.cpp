#include "pdf/georeference.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "pdf/pdf_images.hpp"

namespace plexora {

const char* geo_encoding_name(GeoEncoding encoding) {
    switch (encoding) {
        case GeoEncoding::viewport: return "viewport";
        case GeoEncoding::lgi: return "lgi";
        case GeoEncoding::both: return "both";
    }
    return "viewport";
}

namespace {

// Bounds on what a file may make us read: far above any real map's.
constexpr int most_viewports = 1024;
constexpr int most_points = 1024;
constexpr int most_lgi_dicts = 256;
constexpr std::size_t most_text_bytes = 64 * 1024;

// A reason, and nothing found.
GeoReading none(std::string reason) { return GeoReading{std::nullopt, std::move(reason)}; }

// Numbers as numbers, or as text holding one (the older encoding's
// registration is often written as strings).
std::optional<double> number_of(QPDFObjectHandle value) {
    double number = 0;
    if (value.isNumber()) {
        number = value.getNumericValue();
    } else if (value.isString()) {
        const std::string text = value.getUTF8Value();
        if (text.empty() || text.size() > 64) return std::nullopt;
        char* end = nullptr;
        number = std::strtod(text.c_str(), &end);
        while (end && (*end == ' ')) ++end;
        if (!end || *end != '\0') return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) return std::nullopt;
    return number;
}

// An array of numbers, at most `most` long; nullopt when anything in it is not one.
std::optional<std::vector<double>> numbers_of(QPDFObjectHandle array, int most) {
    if (!array.isArray()) return std::nullopt;
    const int count = array.getArrayNItems();
    if (count > most) return std::nullopt;
    std::vector<double> numbers;
    numbers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto number = number_of(array.getArrayItem(i));
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    return numbers;
}

std::optional<PageBox> box_of(QPDFObjectHandle array) {
    auto numbers = numbers_of(array, 4);
    if (!numbers || numbers->size() != 4) return std::nullopt;
    const auto& v = *numbers;
    PageBox box{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
    if (box.empty()) return std::nullopt;
    return box;
}

std::string text_of(QPDFObjectHandle value) {
    if (!value.isString()) return {};
    std::string text = value.getUTF8Value();
    if (text.size() > most_text_bytes) return {};
    return text;
}

bool contains(const PageBox& box, double x, double y) {
    return x >= box.left && x <= box.right && y >= box.bottom && y <= box.top;
}

// The EPSG code a WKT names for the whole system: the authority at the top
// level (WKT 1 AUTHORITY["EPSG","n"], WKT 2 ID["EPSG",n]), not one of its parts'.
std::optional<int> epsg_of_wkt(std::string_view wkt) {
    int depth = 0;
    std::optional<int> found;
    for (std::size_t i = 0; i < wkt.size(); ++i) {
        const char ch = wkt[i];
        if (ch == '[' || ch == '(') ++depth;
        if (ch == ']' || ch == ')') --depth;
        if (depth != 1 || (ch != ',' && ch != '[')) continue;
        for (std::string_view key : {std::string_view("AUTHORITY[\"EPSG\",\""), std::string_view("ID[\"EPSG\",")}) {
            if (wkt.substr(i + 1, key.size()) != key) continue;
            const char* start = wkt.data() + i + 1 + key.size();
            char* end = nullptr;
            const long code = std::strtol(start, &end, 10);
            if (end != start && code > 0 && code < 1'000'000) found = static_cast<int>(code);
        }
    }
    return found;
}

bool wkt_is_geographic(std::string_view wkt) {
    for (std::string_view word : {"GEOGCS[", "GEOGCRS[", "GEODCRS[", "GEOGRAPHICCRS["}) {
        if (wkt.starts_with(word)) return true;
    }
    return false;
}

// Point pairs → an affine transform, by least squares over centred points
// (coordinates in metres run to millions; centred, the sums stay exact
// enough). nullopt for points on one line (or fewer than three).
struct AffineFit {
    PageMatrix matrix;
    double worst_residual = 0;  // in target units
    double spread = 0;          // of the targets: the longest side of their box
};

enum class FitFailure { too_few, collinear, singular };

std::expected<AffineFit, FitFailure> fit_affine(const std::vector<std::pair<double, double>>& from,
                                                const std::vector<std::pair<double, double>>& to) {
    const std::size_t n = from.size();
    if (n < 3 || to.size() != n) return std::unexpected(FitFailure::too_few);
    double mx = 0, my = 0, mX = 0, mY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        mx += from[i].first, my += from[i].second, mX += to[i].first, mY += to[i].second;
    }
    mx /= n, my /= n, mX /= n, mY /= n;
    double sxx = 0, sxy = 0, syy = 0, sxX = 0, syX = 0, sxY = 0, syY = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = from[i].first - mx, y = from[i].second - my;
        const double X = to[i].first - mX, Y = to[i].second - mY;
        sxx += x * x, sxy += x * y, syy += y * y;
        sxX += x * X, syX += y * X, sxY += x * Y, syY += y * Y;
    }
    const double det = sxx * syy - sxy * sxy;
    // Points on one line (or on one spot) span no area: the relative size
    // of the determinant says so whatever the unit.
    if (!(det > 1e-12 * (sxx + syy) * (sxx + syy))) return std::unexpected(FitFailure::collinear);
    AffineFit fit;
    fit.matrix.a = (sxX * syy - syX * sxy) / det;
    fit.matrix.c = (syX * sxx - sxX * sxy) / det;
    fit.matrix.b = (sxY * syy - syY * sxy) / det;
    fit.matrix.d = (syY * sxx - sxY * sxy) / det;
    fit.matrix.e = mX - fit.matrix.a * mx - fit.matrix.c * my;
    fit.matrix.f = mY - fit.matrix.b * mx - fit.matrix.d * my;
    const double jacobian = fit.matrix.a * fit.matrix.d - fit.matrix.b * fit.matrix.c;
    if (!fit.matrix.finite() || !std::isfinite(jacobian) || jacobian == 0) return std::unexpected(FitFailure::singular);
    double left = to[0].first, right = left, bottom = to[0].second, top = bottom;
    for (std::size_t i = 0; i < n; ++i) {
        const auto [x, y] = from[i];
        const double X = fit.matrix.a * x + fit.matrix.c * y + fit.matrix.e;
        const double Y = fit.matrix.b * x + fit.matrix.d * y + fit.matrix.f;
        fit.worst_residual = std::max(fit.worst_residual, std::hypot(X - to[i].first, Y - to[i].second));
        left = std::min(left, to[i].first), right = std::max(right, to[i].first);
        bottom = std::min(bottom, to[i].second), top = std::max(top, to[i].second);
    }
    fit.spread = std::max(right - left, top - bottom);
    return fit;
}

std::string fit_failure_text(FitFailure failure, std::string_view what) {
    switch (failure) {
        case FitFailure::too_few: return std::string(what) + ": меньше трёх точек привязки";
        case FitFailure::collinear: return std::string(what) + ": точки привязки лежат на одной прямой";
        case FitFailure::singular: return std::string(what) + ": преобразование вырождено";
    }
    return std::string(what);
}

// Whether `m` maps the plane onto the plane with finite numbers: its
// determinant is not lost against the size of its entries.
bool usable_transform(const PageMatrix& m) {
    if (!m.finite()) return false;
    const double jacobian = m.a * m.d - m.b * m.c;
    const double scale = std::max({std::abs(m.a), std::abs(m.b), std::abs(m.c), std::abs(m.d)});
    return std::isfinite(jacobian) && scale > 0 && std::abs(jacobian) > 1e-12 * scale * scale;
}

std::optional<PageMatrix> inverted(const PageMatrix& m) {
    if (!usable_transform(m)) return std::nullopt;
    const double det = m.a * m.d - m.b * m.c;
    PageMatrix inverse{m.d / det, -m.b / det, -m.c / det, m.a / det, 0, 0};
    inverse.e = -(m.e * inverse.a + m.f * inverse.c);
    inverse.f = -(m.e * inverse.b + m.f * inverse.d);
    if (!inverse.finite()) return std::nullopt;
    return inverse;
}

std::pair<double, double> apply(const PageMatrix& m, double x, double y) {
    return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f};
}

// ---- the viewports (/VP, /Measure /GEO) ----

// Geographic systems a bare EPSG code may name without its WKT (a viewport
// must say which kind it is, and some say it only by the code).
bool geographic_epsg(int code) { return code == 4326 || code == 4284 || code == 4269 || code == 4258 || code == 7683; }

Result<Georeference> read_viewport_measure(QPDFObjectHandle measure, const PageBox& bbox) {
    constexpr std::string_view what = "привязка страницы (/VP)";
    auto gpts = numbers_of(measure.getKey("/GPTS"), 2 * most_points);
    auto lpts = numbers_of(measure.getKey("/LPTS"), 2 * most_points);
    if (!gpts) return fail(std::string(what) + ": нет точек /GPTS или они не числа");
    if (!lpts) return fail(std::string(what) + ": нет точек /LPTS или они не числа");
    if (gpts->size() % 2 != 0 || lpts->size() != gpts->size())
        return fail(std::string(what) + ": число точек /GPTS и /LPTS не совпадает");
    if (gpts->size() < 6) return fail(fit_failure_text(FitFailure::too_few, what));

    Georeference geo;
    geo.encoding = GeoEncoding::viewport;
    auto gcs = measure.getKey("/GCS");
    if (!gcs.isDictionary()) return fail(std::string(what) + ": не указана система координат (/GCS)");
    geo.wkt = text_of(gcs.getKey("/WKT"));
    if (auto code = number_of(gcs.getKey("/EPSG")); code && *code > 0 && *code < 1'000'000 && *code == std::floor(*code))
        geo.epsg = static_cast<int>(*code);
    if (!geo.epsg && !geo.wkt.empty()) geo.epsg = epsg_of_wkt(geo.wkt);
    if (geo.wkt.empty() && !geo.epsg) return fail(std::string(what) + ": система координат не названа ни кодом EPSG, ни WKT");
    auto type = gcs.getKey("/Type");
    geo.geographic = (type.isName() && type.getName() == "/GEOGCS") || wkt_is_geographic(geo.wkt) ||
                     (geo.wkt.empty() && !type.isName() && geo.epsg && geographic_epsg(*geo.epsg));

    std::vector<std::pair<double, double>> page_points, lon_lat;
    for (std::size_t i = 0; i < gpts->size(); i += 2) {
        const double latitude = (*gpts)[i], longitude = (*gpts)[i + 1];
        if (std::abs(latitude) > 90 || std::abs(longitude) > 360)
            return fail(std::string(what) + ": широта или долгота вне допустимых пределов");
        const double x = bbox.left + (*lpts)[i] * bbox.width();
        const double y = bbox.bottom + (*lpts)[i + 1] * bbox.height();
        geo.tie_points.push_back({x, y, latitude, longitude});
        page_points.emplace_back(x, y);
        lon_lat.emplace_back(longitude, latitude);
    }
    // Three points on a line fix no plane, on the page or on the Earth.
    auto fit = fit_affine(page_points, lon_lat);
    if (!fit) return fail(fit_failure_text(fit.error(), what));
    // Degrees are the coordinates of a geographic system: the tie points
    // give its transform, when they are affine to within a millionth of
    // their spread (a map drawn in another projection is not).
    if (geo.geographic && fit->worst_residual <= 1e-6 * fit->spread) geo.to_coordinates = fit->matrix;
    return geo;
}

// nullopt: the page has no viewport of subtype /GEO.
std::optional<Result<Georeference>> read_viewports(QPDFObjectHandle page, const PageBox& map_area) {
    auto viewports = page.getKey("/VP");
    if (!viewports.isArray()) return std::nullopt;
    const int count = std::min(viewports.getArrayNItems(), most_viewports);
    const double cx = (map_area.left + map_area.right) / 2, cy = (map_area.bottom + map_area.top) / 2;
    bool any_geo = false;
    // Viewports may overlap; the last one drawn holding the map's centre counts.
    for (int i = count - 1; i >= 0; --i) {
        auto viewport = viewports.getArrayItem(i);
        if (!viewport.isDictionary()) continue;
        auto measure = viewport.getKey("/Measure");
        if (!measure.isDictionary()) continue;
        auto subtype = measure.getKey("/Subtype");
        if (!subtype.isName() || subtype.getName() != "/GEO") continue;
        any_geo = true;
        auto bbox = box_of(viewport.getKey("/BBox"));
        if (!bbox) continue;
        if (!contains(*bbox, cx, cy)) continue;
        return read_viewport_measure(measure, *bbox);
    }
    if (!any_geo) return std::nullopt;
    return fail(std::string("привязка страницы (/VP) не покрывает картинку карты"));
}

// ---- the LGIDict ----

Result<Georeference> read_lgi_dict(QPDFObjectHandle dict) {
    constexpr std::string_view what = "привязка страницы (/LGIDict)";
    Georeference geo;
    geo.encoding = GeoEncoding::lgi;
    auto projection = dict.getKey("/Projection");
    if (!projection.isDictionary()) return fail(std::string(what) + ": не указана проекция (/Projection)");
    geo.wkt = text_of(projection.getKey("/WKT"));
    if (!geo.wkt.empty()) geo.epsg = epsg_of_wkt(geo.wkt);
    std::string projection_type = text_of(projection.getKey("/ProjectionType"));
    for (const char* key : {"/ProjectionType", "/Datum", "/Zone", "/Hemisphere", "/Units"}) {
        auto value = projection.getKey(key);
        std::string text = value.isString() ? text_of(value) : value.isNumber() ? value.unparse() : std::string();
        if (text.empty()) continue;
        if (!geo.description.empty()) geo.description += ", ";
        geo.description += std::string(key + 1) + " " + text;
    }
    geo.geographic = wkt_is_geographic(geo.wkt) || (geo.wkt.empty() && projection_type == "GEOGRAPHIC");
    if (geo.wkt.empty() && geo.description.empty()) return fail(std::string(what) + ": проекция не описана");

    auto ctm = dict.getKey("/CTM");
    if (!ctm.isNull()) {
        auto numbers = numbers_of(ctm, 6);
        if (!numbers || numbers->size() != 6) return fail(std::string(what) + ": матрица /CTM — не шесть чисел");
        const PageMatrix m{(*numbers)[0], (*numbers)[1], (*numbers)[2], (*numbers)[3], (*numbers)[4], (*numbers)[5]};
        if (!usable_transform(m)) return fail(fit_failure_text(FitFailure::singular, what));
        geo.to_coordinates = m;
        return geo;
    }
    auto registration = dict.getKey("/Registration");
    if (!registration.isArray()) return fail(std::string(what) + ": нет ни /Registration, ни /CTM");
    if (registration.getArrayNItems() > most_points) return fail(std::string(what) + ": слишком много точек привязки");
    std::vector<std::pair<double, double>> page_points, map_points;
    for (int i = 0; i < registration.getArrayNItems(); ++i) {
        auto point = numbers_of(registration.getArrayItem(i), 4);
        if (!point || point->size() != 4) return fail(std::string(what) + ": точка /Registration — не четыре числа");
        page_points.emplace_back((*point)[0], (*point)[1]);
        map_points.emplace_back((*point)[2], (*point)[3]);
    }
    auto fit = fit_affine(page_points, map_points);
    if (!fit) return fail(fit_failure_text(fit.error(), what));
    // The registration is in the map's own system, which the page shows
    // without distortion: points far off one plane are a damaged list.
    if (fit->worst_residual > 1e-3 * fit->spread)
        return fail(std::string(what) + ": точки /Registration не согласуются друг с другом");
    geo.to_coordinates = fit->matrix;
    return geo;
}

std::optional<PageBox> neatline_box(QPDFObjectHandle dict) {
    auto numbers = numbers_of(dict.getKey("/Neatline"), 2 * most_points);
    if (!numbers || numbers->size() < 6 || numbers->size() % 2 != 0) return std::nullopt;
    PageBox box{(*numbers)[0], (*numbers)[1], (*numbers)[0], (*numbers)[1]};
    for (std::size_t i = 0; i < numbers->size(); i += 2) box = box.united({(*numbers)[i], (*numbers)[i + 1], (*numbers)[i], (*numbers)[i + 1]});
    return box;
}

// nullopt: the page has no LGIDict.
std::optional<Result<Georeference>> read_lgi(QPDFObjectHandle page, const PageBox& map_area) {
    auto lgi = page.getKey("/LGIDict");
    std::vector<QPDFObjectHandle> dicts;
    if (lgi.isDictionary()) {
        dicts.push_back(lgi);
    } else if (lgi.isArray()) {
        for (int i = 0; i < std::min(lgi.getArrayNItems(), most_lgi_dicts); ++i) {
            if (lgi.getArrayItem(i).isDictionary()) dicts.push_back(lgi.getArrayItem(i));
        }
    }
    if (dicts.empty()) return std::nullopt;
    if (dicts.size() == 1) return read_lgi_dict(dicts.front());
    const double cx = (map_area.left + map_area.right) / 2, cy = (map_area.bottom + map_area.top) / 2;
    for (auto it = dicts.rbegin(); it != dicts.rend(); ++it) {
        auto box = neatline_box(*it);
        if (box && contains(*box, cx, cy)) return read_lgi_dict(*it);
    }
    return fail(std::string("привязка страницы (/LGIDict) не покрывает картинку карты"));
}

// Both encodings found: one georeferencing where they agree, a reason
// where they do not.
Result<Georeference> combined(Georeference viewport, const Georeference& lgi, const PageBox& map_area) {
    constexpr std::string_view contradiction = "привязки /VP и /LGIDict противоречат друг другу: ";
    if (viewport.epsg && lgi.epsg && *viewport.epsg != *lgi.epsg)
        return fail(std::string(contradiction) + "EPSG " + std::to_string(*viewport.epsg) + " и " + std::to_string(*lgi.epsg));
    if (!viewport.wkt.empty() && !lgi.wkt.empty() && viewport.geographic != lgi.geographic)
        return fail(std::string(contradiction) + "географическая и прямоугольная системы координат");
    if (viewport.geographic && lgi.geographic && lgi.to_coordinates) {
        // Both give degrees: they must put the tie points in the same place,
        // to within a thousandth of the map's extent.
        const auto [x0, y0] = apply(*lgi.to_coordinates, map_area.left, map_area.bottom);
        const auto [x1, y1] = apply(*lgi.to_coordinates, map_area.right, map_area.top);
        const double extent = std::max(std::hypot(x1 - x0, y1 - y0), 1e-9);
        for (const GeoTiePoint& tie : viewport.tie_points) {
            const auto [lon, lat] = apply(*lgi.to_coordinates, tie.x, tie.y);
            if (std::hypot(lon - tie.longitude, lat - tie.latitude) > 1e-3 * extent)
                return fail(std::string(contradiction) + "точки привязки расходятся");
        }
    }
    viewport.encoding = GeoEncoding::both;
    if (lgi.to_coordinates) viewport.to_coordinates = lgi.to_coordinates;
    if (viewport.wkt.empty()) viewport.wkt = lgi.wkt;
    if (!viewport.epsg) viewport.epsg = lgi.epsg;
    viewport.description = lgi.description;
    return viewport;
}

GeoReading read_page_georeference_unguarded(QPDF& pdf, std::uint32_t page_index, const PageBox& map_area) {
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (page_index >= pages.size()) return none("страница карты не найдена");
    auto page = pages[page_index].getObjectHandle();
    auto viewport = read_viewports(page, map_area);
    auto lgi = read_lgi(page, map_area);
    if (!viewport && !lgi) return none("в PDF нет географической привязки");
    if (viewport && lgi) {
        if (*viewport && *lgi) {
            auto both = combined(**viewport, **lgi, map_area);
            if (!both) return none(both.error());
            return GeoReading{std::move(*both), {}};
        }
        // One of them is damaged: the other still places the map.
        if (*viewport) return GeoReading{std::move(**viewport), {}};
        if (*lgi) return GeoReading{std::move(**lgi), {}};
        return none((*viewport).error() + "; " + (*lgi).error());
    }
    auto& only = viewport ? *viewport : *lgi;
    if (!only) return none(only.error());
    return GeoReading{std::move(*only), {}};
}

struct MapOnPage {
    PageMatrix pixels_to_page;
    PageBox area;
};

std::optional<MapOnPage> map_on_page(const MapPlan& plan, PdfImageSet& set, std::string& why) {
    if (!plan.page) {
        why = "карта взята из картинки, которую не рисует ни одна страница";
        return std::nullopt;
    }
    const PagePlacement& page = *plan.page;
    const auto& images = set.images();
    auto placed = [&](std::size_t image) -> const PlacedPicture* {
        const PlacedPicture* found = nullptr;
        for (const PlacedPicture& picture : page.pictures) {
            if (picture.inline_image || picture.object != images[image].object ||
                picture.generation != images[image].generation)
                continue;
            if (found) return nullptr;  // drawn twice: which one is the map?
            found = &picture;
        }
        return found;
    };
    switch (plan.source) {
        case MapSource::nothing: why = "карта не найдена"; return std::nullopt;
        case MapSource::extract: {
            // The picture as stored: its pixels onto its unit square (rows
            // from the top), the unit square onto the page.
            std::optional<std::size_t> largest;
            for (std::size_t i = 0; i < images.size(); ++i) {
                if (!images[i].passed_over.empty()) continue;
                if (!largest || images[i].area() > images[*largest].area()) largest = i;
            }
            const PlacedPicture* picture = largest ? placed(*largest) : nullptr;
            if (!picture || picture->width == 0 || picture->height == 0) {
                why = "картинка карты не нарисована на странице ровно один раз";
                return std::nullopt;
            }
            const PageMatrix to_unit{1.0 / picture->width, 0, 0, -1.0 / picture->height, 0, 1};
            return MapOnPage{to_unit.then(picture->matrix), picture->extent};
        }
        case MapSource::stitch: {
            // The grid's density and origin, from its largest piece.
            const StitchPiece* widest = nullptr;
            for (const StitchPiece& piece : plan.pieces) {
                if (!widest || images[piece.image].area() > images[widest->image].area()) widest = &piece;
            }
            const PlacedPicture* picture = widest ? placed(widest->image) : nullptr;
            if (!picture || picture->extent.empty()) {
                why = "части карты не найдены на странице";
                return std::nullopt;
            }
            const double dx = static_cast<double>(*images[widest->image].width) / picture->extent.width();
            const double dy = static_cast<double>(*images[widest->image].height) / picture->extent.height();
            const double left = picture->extent.left - widest->x / dx;
            const double top = picture->extent.top + widest->y / dy;
            const PageMatrix m{1 / dx, 0, 0, -1 / dy, left, top};
            return MapOnPage{m, {left, top - plan.shape.height / dy, left + plan.shape.width / dx, top}};
        }
        case MapSource::render: {
            // The crop box as a reader shows it: turned clockwise by /Rotate,
            // at the plan's density, from the top left corner.
            const PageBox& box = page.visible;
            const double s = 72 / plan.dpi;
            PageMatrix m;
            switch (page.rotate) {
                case 90: m = {0, s, s, 0, box.left, box.bottom}; break;
                case 180: m = {-s, 0, 0, s, box.right, box.bottom}; break;
                case 270: m = {0, -s, -s, 0, box.right, box.top}; break;
                default: m = {s, 0, 0, -s, box.left, box.top}; break;
            }
            return MapOnPage{m, box};
        }
    }
    why = "карта не найдена";
    return std::nullopt;
}

}  // namespace

GeoReading read_page_georeference(QPDF& pdf, std::uint32_t page_index, const PageBox& map_area) {
    // A damaged dictionary is a reason, never a failed import.
    try {
        return read_page_georeference_unguarded(pdf, page_index, map_area);
    } catch (const std::bad_alloc&) {
        return none("недостаточно памяти, чтобы прочитать привязку");
    } catch (const std::exception& error) {
        return none(std::string("привязка не читается: ") + error.what());
    }
}

std::optional<PageMatrix> map_pixels_to_page(const MapPlan& plan, PdfImageSet& set, std::string& why) {
    auto on_page = map_on_page(plan, set, why);
    if (!on_page) return std::nullopt;
    return on_page->pixels_to_page;
}

Georeference tied_to_map(const Georeference& on_page, const PageMatrix& pixels_to_page) {
    Georeference geo = on_page;
    if (on_page.to_coordinates) geo.to_coordinates = pixels_to_page.then(*on_page.to_coordinates);
    if (auto page_to_pixels = inverted(pixels_to_page)) {
        for (GeoTiePoint& tie : geo.tie_points) std::tie(tie.x, tie.y) = apply(*page_to_pixels, tie.x, tie.y);
    } else {
        geo.tie_points.clear();
    }
    return geo;
}

GeoReading read_map_georeference(PdfImageSet& set, const MapPlan& plan) {
    std::string why;
    std::optional<MapOnPage> on_page;
    try {
        on_page = map_on_page(plan, set, why);
    } catch (const std::exception& error) {
        return none(std::string("привязка не читается: ") + error.what());
    }
    if (!on_page) return none(why);
    if (!usable_transform(on_page->pixels_to_page)) return none("картинка карты вырождена на странице");
    GeoReading reading = read_page_georeference(set.document(), plan.page->page_index, on_page->area);
    if (!reading.found) return reading;
    Georeference geo = tied_to_map(*reading.found, on_page->pixels_to_page);
    // The chain must still give numbers: a huge page matrix over a tiny
    // picture can overflow on the way.
    if (geo.to_coordinates && !usable_transform(*geo.to_coordinates))
        return none("преобразование пикселей карты в координаты вырождено или не конечно");
    if (geo.tie_points.empty() && !geo.to_coordinates)
        return none("точки привязки не переносятся на пиксели карты");
    for (const GeoTiePoint& tie : geo.tie_points) {
        if (!std::isfinite(tie.x) || !std::isfinite(tie.y)) return none("точки привязки не переносятся на пиксели карты");
    }
    return GeoReading{std::move(geo), {}};
}

Json geo_json(const Georeference& geo) {
    Json system = {{"wkt", geo.wkt}, {"epsg", geo.epsg ? Json(*geo.epsg) : Json(nullptr)}};
    if (!geo.description.empty()) system["description"] = geo.description;
    system["geographic"] = geo.geographic;
    Json ties = Json::array();
    for (const GeoTiePoint& tie : geo.tie_points) {
        ties.push_back({{"x", tie.x}, {"y", tie.y}, {"latitude", tie.latitude}, {"longitude", tie.longitude}});
    }
    Json transform = nullptr;
    if (geo.to_coordinates) {
        const PageMatrix& m = *geo.to_coordinates;
        transform = Json::array({m.a, m.b, m.c, m.d, m.e, m.f});
    }
    return Json{{"format", 1},
                {"encoding", geo_encoding_name(geo.encoding)},
                {"coordinate_system", std::move(system)},
                {"pixel_to_coordinates", std::move(transform)},
                {"tie_points", std::move(ties)}};
}

}  // namespace plexora
