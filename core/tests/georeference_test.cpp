// Where a map lies on the Earth, read from its PDF and tied to the map's
// pixels. GDAL-made files are checked against gdalinfo's and gdaltransform's
// own figures for the GeoTIFF they were made from; hand-made pages cover the
// older LGIDict form, maps placed in other ways on the page, and damage.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "base/app_handle.hpp"
#include "catalogue/catalogue.hpp"
#include "conversion/conversion_job.hpp"
#include "pdf/georeference.hpp"
#include "pdf/map_plan.hpp"
#include "pdf/pdf_images.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::PdfBuilder;

// The plan stays beside the reading because the transform and the tie points are in pixels of the
// picture the plan settles on. A test needs the plan's source, and its dpi for a rendered page, to
// know how wide and high that picture is.
struct Read {
    MapPlan plan;
    GeoReading reading;
};

// Plans the map first and reads the georeference with that same plan, so both speak of the same
// pixels. Georeferencing that is absent or damaged comes back as a reason inside the result; a PDF
// that does not open is recorded as a test failure.
Read read_georeference(const std::string& path) {
    auto set = PdfImageSet::open(path);
    // This has to be EXPECT: an ASSERT leaves with a bare return, which does not compile in a
    // function that returns a value. The next line does the leaving instead.
    EXPECT_TRUE(set) << set.error();
    if (!set) return {};
    Read read{plan_map(*set), {}};
    read.reading = read_map_georeference(*set, read.plan);
    return read;
}

// Applies the matrix in PDF order: a and b are what one step in x adds, c and d what one step in y
// adds, e and f the origin. With [2 0 0 3 1000 5000] the point (50, 140) becomes (2 · 50 + 1000, 3
// · 140 + 5000) = (1100, 5420).
std::pair<double, double> at(const PageMatrix& m, double x, double y) { return {m.a * x + m.c * y + m.e, m.b * x + m.d * y + m.f}; }

// ---- GDAL-made files ----

// A transverse Mercator of a Russian local system: not in EPSG, known to the
// file only by its WKT.
const std::string local_geogcs =
    R"(GEOGCS["Pulkovo 1942",DATUM["Pulkovo_1942",SPHEROID["Krassowsky 1940",6378245,298.3],)"
    R"(TOWGS84[23.57,-140.95,-79.8,0,0.35,0.79,-0.22]],PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])";
// Must stay below local_geogcs: objects at namespace scope are initialised in the order they are
// defined within a file, and this one copies that text as it is built. On the central meridian a
// northing of 460000 is 460000 + 5712900.566 = 6172900.566 m from the equator, near latitude 55.7.
const std::string local_projcs = R"(PROJCS["MSK-50 zone 1",)" + local_geogcs +
                                 R"(,PROJECTION["Transverse_Mercator"],PARAMETER["latitude_of_origin",0],)"
                                 R"(PARAMETER["central_meridian",35.48333333333],PARAMETER["scale_factor",1],)"
                                 R"(PARAMETER["false_easting",1250000],PARAMETER["false_northing",-5712900.566],UNIT["metre",1]])";
// Serves both as the target system for gdaltransform and as the /WKT of a hand-made viewport. It
// has no AUTHORITY entry, and the viewport test relies on that when it expects no EPSG code.
const std::string wgs84_geogcs =
    R"(GEOGCS["WGS 84",DATUM["WGS_1984",SPHEROID["WGS 84",6378137,298.257223563]],PRIMEM["Greenwich",0],)"
    R"(UNIT["degree",0.0174532925199433]])";

// GDAL's answers pass through files with fixed names in the test's folder, such as info.json and
// lonlat.txt. A later call overwrites them, so the helpers parse the output before they return.
class GdalMaps : public testing::PdfFolderTest {
protected:
    void SetUp() override {
#ifdef _WIN32
        // The macro returns from SetUp, so on Windows neither the base's SetUp nor the GDAL check
        // below is reached, and the test body does not run.
        GTEST_SKIP() << "GDAL is not part of the Windows build";
#endif
        PdfFolderTest::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so a machine without GDAL
        // reports this one message instead of a string of failed commands.
        ASSERT_EQ(testing::run_host_command("gdal_translate --version > /dev/null", folder_), 0)
            << "gdal-bin is needed for these tests (scripts/packages.txt)";
    }

    // Gives the command's exit status, 0 for success. File names inside a command are relative to
    // folder_, where the helpers also write its input and look for its output.
    int run(const std::string& command) { return testing::run_host_command(command, folder_); }

    // The GeoTIFF's pixel → system transform, as gdalinfo reads it.
    PageMatrix geotransform(const std::string& file) {
        EXPECT_EQ(run("gdalinfo -json " + file + " > info.json"), 0);
        const Json info = Json::parse(testing::read_text(folder_ / "info.json"));
        const auto& g = info.at("geoTransform");
        // GDAL orders its six numbers as origin x, x per column, x per row, origin y, y per
        // column, y per row, so they are reshuffled into a, b, c, d, e, f. For 40 × 30 pixels over
        // 500000..500400 and 6000300..6000000, [500000, 10, 0, 6000300, 0, -10] becomes {10, 0, 0,
        // -10, 500000, 6000300}. The y step is negative because rows run down while northings run
        // up.
        return PageMatrix{g[1].get<double>(), g[4].get<double>(), g[2].get<double>(),
                          g[5].get<double>(), g[0].get<double>(), g[3].get<double>()};
    }

    // Longitude and latitude of GeoTIFF pixels in `geogcs`, as gdaltransform computes them.
    std::vector<std::pair<double, double>> longitudes_latitudes(const std::string& file, const std::string& geogcs,
                                                                const std::vector<GeoTiePoint>& pixels) {
        // The WKT goes through a file because it is full of double quotes, which a shell command
        // line would need escaped.
        testing::write_text(folder_ / "geog.wkt", geogcs);
        std::string input;
        for (const auto& tie : pixels) input += std::to_string(tie.x) + " " + std::to_string(tie.y) + "\n";
        testing::write_text(folder_ / "pixels.txt", input);
        // With a raster named as the source, gdaltransform takes its input as pixel and line and
        // knows the source system from the raster itself; only the target has to be given.
        EXPECT_EQ(run("gdaltransform " + file + " -t_srs geog.wkt < pixels.txt > lonlat.txt"), 0);
        // Each output line holds x, y and a height; the height is read only to step over it.
        // Reading stops at the first thing that is not a number, so the caller must compare the
        // count of results with the count of points asked for.
        std::istringstream lines(testing::read_text(folder_ / "lonlat.txt"));
        std::vector<std::pair<double, double>> result;
        double lon = 0, lat = 0, height = 0;
        while (lines >> lon >> lat >> height) result.emplace_back(lon, lat);
        return result;
    }
};

// Each case makes a GeoTIFF, turns it into a PDF and reads the PDF back. The expected positions
// are taken from GDAL's view of the GeoTIFF, not typed in, so a new case needs only its row in the
// table.
TEST_F(GdalMaps, CornersAndTiePointsMatchGdalsOwn) {
    struct Case {
        std::string label;
        std::string srs;       // for -a_srs (a file name for WKT)
        std::string geogcs;    // the geographic system the tie points are in
        // Upper left x and y, then lower right x and y. "500000 6000300 500400 6000000" on 40 × 30
        // pixels gives square pixels of 10 m.
        std::string ullr;      // -a_ullr
        std::string options;   // gdal_translate's
        int width, height;
        GeoEncoding encoding;
        // Empty for the local system, which carries no code for the reader to find.
        std::optional<int> epsg;
        bool affine;           // the file gives the map's own coordinates
        MapSource source;
    };
    // The affine column follows from what each form stores. A viewport ties points to latitude and
    // longitude, which are the map's own coordinates only when its system is geographic, so the
    // UTM and local viewports give no transform. The LGIDict form carries a matrix in the system
    // itself, so "both" has one too. The tiled case cuts 600 × 400 pixels into 3 × 2 blocks of at
    // most 256, so its picture must be stitched.
    const std::vector<Case> cases = {
        {"UTM, ISO form", "EPSG:32637", wgs84_geogcs, "500000 6000300 500400 6000000", "", 40, 30,
         GeoEncoding::viewport, 32637, false, MapSource::extract},
        {"local transverse Mercator, WKT only, at 150 dpi", "local.wkt", local_geogcs, "1250000 460300 1250400 460000",
         "-co DPI=150", 40, 30, GeoEncoding::viewport, std::nullopt, false, MapSource::extract},
        {"geographic, ISO form", "EPSG:4326", wgs84_geogcs, "37.5 55.8 37.6 55.7", "", 50, 40, GeoEncoding::viewport,
         4326, true, MapSource::extract},
        {"UTM, LGIDict form", "EPSG:32637", wgs84_geogcs, "500000 6000300 500400 6000000",
         "-co GEO_ENCODING=OGC_BP", 40, 30, GeoEncoding::lgi, 32637, true, MapSource::extract},
        {"local, both forms", "local.wkt", local_geogcs, "1250000 460300 1250400 460000", "-co GEO_ENCODING=BOTH", 40,
         30, GeoEncoding::both, std::nullopt, true, MapSource::extract},
        {"local, in tiles", "local.wkt", local_geogcs, "1250000 460300 1250600 459900",
         "-co TILED=YES -co BLOCKXSIZE=256 -co BLOCKYSIZE=256", 600, 400, GeoEncoding::viewport, std::nullopt, false,
         MapSource::stitch},
    };
    // Written before the loop because the cases with a local system pass this file's name to
    // -a_srs.
    testing::write_text(folder_ / "local.wkt", local_projcs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The old files are removed first so that a case cannot read the previous one's map. The
        // && chain makes the exit status nonzero if any step fails.
        ASSERT_EQ(run("rm -f map.tif map.pdf && gdal_create -q -of GTiff -outsize " + std::to_string(c.width) + " " +
                      std::to_string(c.height) + " -bands 3 -burn 90 -burn 140 -burn 200 -a_srs " + c.srs +
                      " -a_ullr " + c.ullr + " map.tif && gdal_translate -q -of PDF " + c.options + " map.tif map.pdf"),
                  0);
        const Read read = read_georeference((folder_ / "map.pdf").string());
        // The source is checked before the georeference because the pixel figures below only mean
        // something for the expected picture. An ASSERT here ends the whole test, so later cases
        // do not run.
        ASSERT_EQ(read.plan.source, c.source) << read.plan.reason;
        ASSERT_TRUE(read.reading.found) << read.reading.reason;
        const Georeference& geo = *read.reading.found;
        EXPECT_EQ(geo.encoding, c.encoding);
        EXPECT_EQ(geo.epsg, c.epsg);
        EXPECT_FALSE(geo.wkt.empty());
        const PageMatrix gdal = geotransform("map.tif");
        // The length of one step along a row, in the system's units: 10 m for the UTM cases, 0.1 /
        // 50 = 0.002 degrees for the geographic one. The tolerances are then 0.1 m and 0.00002
        // degrees.
        const double pixel = std::hypot(gdal.a, gdal.b);
        const double tolerance = 0.01 * pixel;  // a hundredth of a pixel, in the system's units

        ASSERT_EQ(geo.to_coordinates.has_value(), c.affine);
        if (geo.to_coordinates) {
            // Corners are outer edges of pixels, not centres, so the last one is (width, height)
            // and not (width - 1, height - 1).
            for (auto [x, y] : {std::pair{0.0, 0.0}, {double(c.width), 0.0}, {0.0, double(c.height)},
                                {double(c.width), double(c.height)}}) {
                const auto [ours_x, ours_y] = at(*geo.to_coordinates, x, y);
                const auto [gdal_x, gdal_y] = at(gdal, x, y);
                EXPECT_NEAR(ours_x, gdal_x, tolerance) << "corner " << x << "," << y;
                EXPECT_NEAR(ours_y, gdal_y, tolerance) << "corner " << x << "," << y;
            }
        }
        if (c.encoding == GeoEncoding::lgi) continue;  // no latitudes in that form
        // The tie points: at the map's corners, with the latitude and
        // longitude there, to a hundredth of a pixel in degrees.
        ASSERT_GE(geo.tie_points.size(), 3u);
        const auto expected = longitudes_latitudes("map.tif", c.geogcs, geo.tie_points);
        // Guards the loop below, which indexes both lists together.
        ASSERT_EQ(expected.size(), geo.tie_points.size());
        // A degree of latitude is about 111,000 m, so 0.1 m becomes about 0.0000009 degrees. A
        // geographic system's tolerance is in degrees already.
        const double degrees = geo.geographic ? tolerance : tolerance / 111'000;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const GeoTiePoint& tie = geo.tie_points[i];
            // Each coordinate may lie on either edge, so the order in which the file lists its
            // corners does not matter.
            EXPECT_TRUE(std::abs(tie.x) < 1e-6 || std::abs(tie.x - c.width) < 1e-6) << tie.x;
            EXPECT_TRUE(std::abs(tie.y) < 1e-6 || std::abs(tie.y - c.height) < 1e-6) << tie.y;
            // Longitude gets twice the room because meridians draw together away from the equator.
            // Near latitude 55 a degree of longitude is about 0.57 of a degree of latitude, so the
            // same distance is about 1.75 times as many degrees.
            EXPECT_NEAR(tie.longitude, expected[i].first, 2 * degrees) << i;
            EXPECT_NEAR(tie.latitude, expected[i].second, degrees) << i;
        }
    }
}

// ---- hand-made pages ----

constexpr const char* utm_projection =
    "/Projection << /Type /Projection /ProjectionType (UT) /Datum (WGE) /Zone 37 /Hemisphere (N) /WKT "
    "(PROJCS[\"WGS 84 / UTM zone 37N\",GEOGCS[\"WGS 84\"],AUTHORITY[\"EPSG\",\"32637\"]]) >>";

// A page 400 × 300 points whose content is `content` over a 20 × 10 grey
// picture named /Im0, with `extra` page keys.
void page_with_picture(PdfBuilder& pdf, const std::string& content, const std::string& extra) {
    // One byte per pixel: 20 × 10 = 200. The data's length has to change with the picture's size.
    const int image = pdf.add_raw_image(20, 10, "/DeviceGray", std::string(200, '\x80'));
    pdf.add_page(content, "<< /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>", "[0 0 400 300]", extra);
}

class HandMadePages : public testing::PdfFolderTest {
protected:
    Read read(PdfBuilder& pdf) { return read_georeference(save(pdf)); }
};

// The page's coordinate system is the same in all the cases; only the way the picture reaches the
// page differs. The transform must therefore go from map pixels to page points and then through
// /CTM, whether the pixels come from the picture itself or from a rendered page.
TEST_F(HandMadePages, TheTransformFollowsThePictureToThePage) {
    // The page's system: one point is 2 m east, 3 m north, from (1000, 5000).
    const std::string lgi = "/LGIDict << /Type /LGIDict /Version (2.1) /CTM [2 0 0 3 1000 5000] " +
                            std::string(utm_projection) + " >>";
    struct Case {
        std::string label;
        std::string content;
        std::string extra;
        MapSource source;
        // Page points of map pixels (0,0) and (W,H).
        std::pair<double, double> top_left, bottom_right;
    };
    // In the first case the form's content draws the picture over 100 × 50 units, and the form's
    // /Matrix doubles that and moves it, giving (50, 40) to (250, 140) on the page. Pixel (0, 0)
    // is the upper left, (50, 140), hence (1100, 5420) in the system; pixel (20, 10) is (250, 40),
    // hence (1500, 5120). The rendered cases expect the corners of the whole page, since the whole
    // page becomes the map.
    const std::vector<Case> cases = {
        // Drawn in a form scaled by 2 and moved: 20 × 10 px over 200 × 100 pt at (50, 40).
        {"in a form", "q /Fm0 Do Q", "", MapSource::extract, {50, 140}, {250, 40}},
        // A picture turned by 90 degrees: the page is rendered upright.
        {"turned picture", "q 0 100 -200 0 250 50 cm /Im0 Do Q", "", MapSource::render, {0, 300}, {400, 0}},
        // A page shown turned: its bottom left corner becomes the map's top left.
        {"turned page", "q 200 0 0 100 50 40 cm /Im0 Do Q", "/Rotate 90", MapSource::render, {0, 0}, {400, 300}},
        // Sheared: rendered, and the page's system still holds.
        {"sheared picture", "q 200 0 60 100 50 40 cm /Im0 Do Q", "", MapSource::render, {0, 300}, {400, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PdfBuilder pdf;
        const int image = pdf.add_raw_image(20, 10, "/DeviceGray", std::string(200, '\x80'));
        // The form needs /Resources of its own: its content draws /Im0 by that name. The page
        // lists both names as well, so any of the contents in the table can be drawn.
        const int form = pdf.add_stream("<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Matrix [2 0 0 2 50 40] "
                                        "/Resources << /XObject << /Im0 " + std::to_string(image) + " 0 R >> >> >>",
                                        "100 0 0 50 0 0 cm /Im0 Do");
        pdf.add_page(c.content,
                     "<< /XObject << /Im0 " + std::to_string(image) + " 0 R /Fm0 " + std::to_string(form) + " 0 R >> >>",
                     "[0 0 400 300]", lgi + " " + c.extra);
        const Read r = read(pdf);
        ASSERT_EQ(r.plan.source, c.source) << r.plan.reason;
        ASSERT_TRUE(r.reading.found) << r.reading.reason;
        const Georeference& geo = *r.reading.found;
        EXPECT_EQ(geo.encoding, GeoEncoding::lgi);
        EXPECT_EQ(geo.epsg, 32637);
        ASSERT_TRUE(geo.to_coordinates);
        double width = 20, height = 10;
        // An extracted picture keeps its 20 × 10 pixels, while a rendered map has the page's size
        // at the plan's dpi, with 72 points to the inch. At 144 dpi, for example, 400 points would
        // be 800 pixels. A quarter turn swaps the page's sides, so 300 points become the width.
        if (c.source == MapSource::render) {
            const bool turned = c.extra.find("/Rotate 90") != std::string::npos;
            width = (turned ? 300 : 400) * r.plan.dpi / 72;
            height = (turned ? 400 : 300) * r.plan.dpi / 72;
        }
        // The same sum as /CTM, written out by hand so that the expected values do not pass
        // through the code under test. It must change together with the matrix above.
        const auto page_system = [](std::pair<double, double> p) {
            return std::pair{2 * p.first + 1000, 3 * p.second + 5000};
        };
        const auto [x0, y0] = at(*geo.to_coordinates, 0, 0);
        const auto [x1, y1] = at(*geo.to_coordinates, width, height);
        EXPECT_NEAR(x0, page_system(c.top_left).first, 1e-6);
        EXPECT_NEAR(y0, page_system(c.top_left).second, 1e-6);
        EXPECT_NEAR(x1, page_system(c.bottom_right).first, 1e-6);
        EXPECT_NEAR(y1, page_system(c.bottom_right).second, 1e-6);
    }
}

// Taking the wrong viewport would show twice: the corners would come out near 10 and 11 degrees,
// and the inset's EPSG code would appear where none is expected.
TEST_F(HandMadePages, TheViewportHoldingTheMapIsTaken) {
    // An inset viewport over the legend and one over the map; registration
    // points written as text, as older files do.
    PdfBuilder pdf;
    // The box starts at x = 300, while the picture ends at x = 200, so the two do not meet.
    const std::string inset = "<< /Type /Viewport /BBox [300 0 400 100] /Measure << /Type /Measure /Subtype /GEO "
                              "/GPTS [10 10 10 11 11 11 11 10] /LPTS [0 0 0 1 1 1 1 0] /GCS << /Type /GEOGCS /EPSG 4326 >> >> >>";
    // /GPTS holds latitude before longitude, and /LPTS holds the matching places as fractions of
    // /BBox. The second pair, 56 37, belongs to (0, 1), which is page point (0, 100), the
    // picture's upper left corner.
    const std::string map = "<< /Type /Viewport /BBox [0 0 200 100] /Measure << /Type /Measure /Subtype /GEO "
                            "/GPTS [55 37 56 37 56 38 55 38] /LPTS [0 0 0 1 1 1 1 0] /GCS << /Type /GEOGCS /WKT (" +
                            wgs84_geogcs + ") >> >> >>";
    // The map's viewport is listed first and the inset last, so simply taking the last entry would
    // pick the inset.
    page_with_picture(pdf, "q 200 0 0 100 0 0 cm /Im0 Do Q", "/VP [" + map + " " + inset + "]");
    const Read r = read(pdf);
    ASSERT_TRUE(r.reading.found) << r.reading.reason;
    const Georeference& geo = *r.reading.found;
    EXPECT_TRUE(geo.geographic);
    EXPECT_EQ(geo.epsg, std::nullopt);
    ASSERT_TRUE(geo.to_coordinates);
    // Map pixel (0, 10) is the page's (0, 0): latitude 55, longitude 37;
    // pixel (20, 0) is (200, 100): 56, 38.
    const auto [lon0, lat0] = at(*geo.to_coordinates, 0, 10);
    // A pixel covers 1/20 of a degree of longitude and 1/10 of latitude, so this is 37 + 20 · 0.05
    // = 38 and 56 - 0 · 0.1 = 56. Longitude is x and latitude is y, the reverse of the order in
    // /GPTS.
    const auto [lon1, lat1] = at(*geo.to_coordinates, 20, 0);
    EXPECT_NEAR(lon0, 37, 1e-9);
    EXPECT_NEAR(lat0, 55, 1e-9);
    EXPECT_NEAR(lon1, 38, 1e-9);
    EXPECT_NEAR(lat1, 56, 1e-9);
    // geo.json holds what was found.
    const Json json = geo_json(geo);
    EXPECT_EQ(json.at("format"), 1);
    EXPECT_EQ(json.at("encoding"), "viewport");
    EXPECT_EQ(json.at("coordinate_system").at("geographic"), true);
    EXPECT_EQ(json.at("tie_points").size(), 4u);
    // The six numbers are the matrix in the order a, b, c, d, e, f, as the import test below
    // checks by value.
    EXPECT_EQ(json.at("pixel_to_coordinates").size(), 6u);
}

// The picture is sound in all the cases and only the page's keys vary. A map with bad keys must
// still be read without an error, leaving nothing found and a reason that says which part was
// wrong.
TEST_F(HandMadePages, BadGeoreferencingIsAReasonNotAFailure) {
    const std::string picture = "q 200 0 0 100 0 0 cm /Im0 Do Q";
    // Wraps the given keys in a viewport that is otherwise well formed. The default box is exactly
    // where the picture is drawn, so a case is refused for its own keys and not for its place.
    auto viewport = [](const std::string& measure_keys, const std::string& bbox = "[0 0 200 100]") {
        return "/VP [<< /Type /Viewport /BBox " + bbox + " /Measure << /Type /Measure /Subtype /GEO " + measure_keys +
               " >> >>]";
    };
    const std::string gcs = "/GCS << /Type /GEOGCS /EPSG 4326 >>";
    const std::string lpts = "/LPTS [0 0 0 1 1 1 1 0]";
    auto lgi = [](const std::string& keys) { return "/LGIDict << /Type /LGIDict " + keys + " >>"; };
    const std::string projection = utm_projection;
    struct Case {
        std::string label;
        std::string keys;
        // The messages are in Russian; a fragment or a key's name is enough to tell one reason
        // from another without fixing the whole wording.
        std::string reason;  // a part of the reason given
    };
    // Some of the numbers: [1 2 2 4] is singular as 1 · 4 - 2 · 2 = 0. Two factors of 10^200
    // multiply to 10^400, past the largest double of about 1.8 · 10^308, so the determinant is
    // infinite and must be refused as well. In the registration off one plane, the first three
    // points map x and y to themselves, so the fourth would have to be (100, 100) and not (900,
    // 900). A /VP or /LGIDict of the wrong type counts as no georeferencing at all.
    const std::vector<Case> cases = {
        {"no georeferencing", "", "нет географической привязки"},
        {"/VP not an array", "/VP 7", "нет географической привязки"},
        {"no GPTS", viewport(lpts + " " + gcs), "/GPTS"},
        {"GPTS not numbers", viewport("/GPTS [55 37 (x) 37 56 38 55 38] " + lpts + " " + gcs), "/GPTS"},
        {"GPTS and LPTS differ", viewport("/GPTS [55 37 56 37 56 38] " + lpts + " " + gcs), "не совпадает"},
        {"two points", viewport("/GPTS [55 37 56 38] /LPTS [0 0 1 1] " + gcs), "меньше трёх"},
        {"points on a line", viewport("/GPTS [55 37 55.5 37.5 56 38] /LPTS [0 0 0.5 0.5 1 1] " + gcs), "одной прямой"},
        {"no system", viewport("/GPTS [55 37 56 37 56 38 55 38] " + lpts), "/GCS"},
        {"latitude beyond the pole", viewport("/GPTS [95 37 96 37 96 38 95 38] " + lpts + " " + gcs), "пределов"},
        {"viewport beside the map", viewport("/GPTS [55 37 56 37 56 38 55 38] " + lpts + " " + gcs, "[300 200 400 300]"),
         "не покрывает"},
        {"LGIDict without a projection", lgi("/CTM [1 0 0 1 0 0]"), "/Projection"},
        {"LGIDict with a singular matrix", lgi("/CTM [1 2 2 4 0 0] " + projection), "вырождено"},
        {"LGIDict matrix of five", lgi("/CTM [1 0 0 1 0] " + projection), "/CTM"},
        {"LGIDict two registration points", lgi("/Registration [[0 0 10 10] [1 1 20 20]] " + projection), "меньше трёх"},
        {"LGIDict registration text", lgi("/Registration [[(a) 0 10 10] [1 1 20 20] [0 1 10 20]] " + projection),
         "/Registration"},
        {"LGIDict registration off one plane",
         lgi("/Registration [[0 0 0 0] [100 0 100 0] [0 100 0 100] [100 100 900 900]] " + projection), "не согласуются"},
        {"LGIDict a string", "/LGIDict (x)", "нет географической привязки"},
        {"a matrix whose determinant overflows",
         lgi("/CTM [1" + std::string(200, '0') + ".0 0 0 1" + std::string(200, '0') + ".0 0 0] " + projection), "вырождено"},
        {"the two forms contradict",
         viewport("/GPTS [55 37 56 37 56 38 55 38] " + lpts + " /GCS << /Type /PROJCS /EPSG 3857 >>") + " " +
             lgi("/CTM [1 0 0 1 0 0] " + projection),
         "противоречат"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PdfBuilder pdf;
        page_with_picture(pdf, picture, c.keys);
        const Read r = read(pdf);
        // EXPECT lets the remaining cases run after one fails.
        EXPECT_FALSE(r.reading.found);
        EXPECT_NE(r.reading.reason.find(c.reason), std::string::npos) << r.reading.reason;
    }
}

// The counterpart of the contradicting case above: both forms name EPSG 32637, one by its /EPSG
// key and one inside its WKT. The tie points come from the viewport and the transform from /CTM,
// as a projected viewport gives none. /LGIDict is an array here and a plain dictionary elsewhere,
// and both must be accepted.
TEST_F(HandMadePages, AgreeingFormsGiveTheTiePointsAndTheTransform) {
    PdfBuilder pdf;
    page_with_picture(pdf, "q 200 0 0 100 0 0 cm /Im0 Do Q",
                      "/VP [<< /Type /Viewport /BBox [0 0 200 100] /Measure << /Type /Measure /Subtype /GEO "
                      "/GPTS [55 37 56 37 56 38 55 38] /LPTS [0 0 0 1 1 1 1 0] /GCS << /Type /PROJCS /EPSG 32637 >> >> >>] "
                      "/LGIDict [<< /Type /LGIDict /CTM [2 0 0 3 1000 5000] " + std::string(utm_projection) + " >>]");
    const Read r = read(pdf);
    ASSERT_TRUE(r.reading.found) << r.reading.reason;
    EXPECT_EQ(r.reading.found->encoding, GeoEncoding::both);
    EXPECT_EQ(r.reading.found->tie_points.size(), 4u);
    EXPECT_TRUE(r.reading.found->to_coordinates);
}

// Runs the whole conversion, not just the reader. Damaged georeferencing must not cost the user
// the map: the conversion succeeds and only the georeference file is left out.
TEST(GeoreferencedImport, GeoJsonIsWrittenOnlyForAGeoreferencedMap) {
    testing::TempDataHome home;
    struct Case {
        std::string label;
        std::string keys;
        bool georeferenced;
    };
    // The damaged case has a matrix of zeros, which sends the whole page to the single point (1,
    // 1) and cannot place a map.
    const std::vector<Case> cases = {
        {"georeferenced", "/LGIDict << /Type /LGIDict /CTM [2 0 0 3 1000 5000] " + std::string(utm_projection) + " >>", true},
        {"damaged", "/LGIDict << /Type /LGIDict /CTM [0 0 0 0 1 1] " + std::string(utm_projection) + " >>", false},
        {"none", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PdfBuilder pdf;
        // The picture is 300 × 200 pixels on a page of 300 × 200 points, so one pixel is one point
        // and the expected transform can be worked out by hand.
        const int image = pdf.add_raw_image(300, 200, "/DeviceGray", std::string(300 * 200, '\x60'));
        pdf.add_page("q 300 0 0 200 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>",
                     "[0 0 300 200]", c.keys);
        const auto path = home.root() / (c.label + ".pdf");
        pdf.save(path);
        auto converted = run_conversion(AppHandle{}, testing::utf8_text(path));
        ASSERT_TRUE(converted) << converted.error();
        const auto geo_file = home.data_folder() / "maps" / converted->meta.id / geo_file_name;
        // Compares existence with the expected flag, so a file written for a damaged or plain map
        // fails the test just as a missing one does.
        ASSERT_EQ(std::filesystem::exists(geo_file), c.georeferenced);
        if (!c.georeferenced) continue;
        const Json geo = Json::parse(testing::read_text(geo_file));
        EXPECT_EQ(geo.at("encoding"), "lgi");
        EXPECT_EQ(geo.at("coordinate_system").at("epsg"), 32637);
        // Pixel (0, 0) is the page's top left corner (0, 200).
        const std::vector<double> expected = {2, 0, 0, -3, 1000, 5600};
        // Pixel (x, y) lies at page point (x, 200 - y). Through /CTM that is 2x + 1000 and 3 ·
        // (200 - y) + 5000 = 5600 - 3y, which gives the six numbers above.
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(geo.at("pixel_to_coordinates")[i].get<double>(), expected[i], 1e-9) << i;
    }
}

}  // namespace
}  // namespace plexora
