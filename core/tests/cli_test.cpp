#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <sstream>

#include "app/cli.hpp"
#include "catalogue/catalogue.hpp"
#include "pdf_fixtures.hpp"
#include "test_support.hpp"

namespace plexora {
namespace {

using testing::run_plexora;
using testing::TempDataHome;

const std::string missing_pdf_text =
    "Не удалось открыть PDF: " + testing::caused_failure_text(testing::CausedFailure::missing_file);

TEST(Cli, ListDeleteAndErrors) {
    TempDataHome home;
    auto empty = run_plexora({"list"});
    EXPECT_EQ(empty.exit_code, 0);
    EXPECT_EQ(empty.out, "[]\n");
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));

    ASSERT_TRUE(save_catalogue(home.data_folder(), {MapMeta{"a", "Карта", 1, 1, 256, 0, 1, 9}}));
    auto listed = run_plexora({"list"});
    EXPECT_EQ(listed.out,
              "[{\"id\":\"a\",\"name\":\"Карта\",\"width\":1,\"height\":1,\"tile_size\":256,\"max_level\":0,"
              "\"tile_count\":1,\"created_at\":9}]\n");

    auto deleted = run_plexora({"delete", "a"});
    EXPECT_EQ(deleted.exit_code, 0);
    EXPECT_EQ(deleted.out, "null\n");
    EXPECT_EQ(run_plexora({"list"}).out, "[]\n");

    // Words that name no command and no file are told as unknown, not opened as files.
    for (std::string word : {"frobnicate", "-x.pdf", "--automation"}) {
        auto bad = run_plexora({word});
        EXPECT_EQ(bad.exit_code, 1) << word;
        EXPECT_EQ(bad.err, "plexora: неизвестная или неполная команда; см. plexora --help\n") << word;
        EXPECT_TRUE(bad.out.empty());
    }

    auto help = run_plexora({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char* line : {"Использование:", "plexora list", "plexora ФАЙЛ.pdf...", "показать эту справку"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
}

TEST(Cli, ConvertNamesItsFileInTheProgressLineOnATerminal) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    pdf.add_raw_image(300, 200, "/DeviceGray", std::string(300 * 200, 'x'));
    const auto path = home.root() / testing::utf8_path("Генплан.pdf");
    pdf.save(path);
    const std::string path_text = testing::utf8_text(path);
    const std::string_view args[] = {"convert", path_text};

    std::ostringstream out, terminal;
    ASSERT_EQ(run_cli(args, out, terminal, true), 0) << terminal.str();
    EXPECT_NE(terminal.str().find("\r\033[KГенплан.pdf: "), std::string::npos) << terminal.str();
    EXPECT_NE(out.str().find("\"name\":\"Генплан\""), std::string::npos) << out.str();

    // Not a terminal: nothing but the record.
    std::ostringstream quiet_out, quiet;
    ASSERT_EQ(run_cli(args, quiet_out, quiet, false), 0);
    EXPECT_EQ(quiet.str(), "");
}

TEST(Cli, RejectionGoesToStandardErrorWithExitOne) {
    TempDataHome home;
    // A folder in the place of library.json makes every change fail.
    std::filesystem::create_directories(home.data_folder() / "library.json" / "x");
    auto result = run_plexora({"delete", "a"});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_NE(result.err.find("library.json не является обычным файлом"), std::string::npos) << result.err;
}

TEST(Cli, InspectReportsTheGeoreferencingFound) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    const int image = pdf.add_raw_image(20, 10, "/DeviceGray", std::string(200, '\x80'));
    pdf.add_page("q 200 0 0 100 0 0 cm /Im0 Do Q", "<< /XObject << /Im0 " + std::to_string(image) + " 0 R >> >>",
                 "[0 0 200 100]",
                 "/LGIDict << /Type /LGIDict /CTM [2 0 0 3 1000 5000] /Projection << /Type /Projection "
                 "/ProjectionType (UT) /Zone 37 >> >>");
    const auto path = home.root() / "plan.pdf";
    pdf.save(path);
    auto result = run_plexora({"inspect", path.string()});
    ASSERT_EQ(result.exit_code, 0) << result.err;
    const Json geo = Json::parse(result.out).at("georeference");
    EXPECT_EQ(geo.at("encoding"), "lgi");
    EXPECT_EQ(geo.at("coordinate_system").at("description"), "ProjectionType UT, Zone 37");
    EXPECT_EQ(geo.at("pixel_to_coordinates").size(), 6u);
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));
}

TEST(Cli, InspectPrintsOneJsonObjectAndWritesNothing) {
    TempDataHome home;
    testing::PdfBuilder pdf;
    pdf.add_raw_image(2, 1, "/DeviceGray", "ab");
    pdf.add_raw_image(2, 2, "/Indexed", "abcd");
    const auto path = home.root() / "plan.pdf";
    pdf.save(path);

    auto result = run_plexora({"inspect", path.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              R"({"images":[{"object":3,"generation":0,"filters":[],"colour_space":"DeviceGray","bits":8,)"
              R"("width":2,"height":1,"form":"grey"},)"
              R"({"object":4,"generation":0,"filters":[],"colour_space":null,"bits":8,)"
              R"("width":2,"height":2,"skipped":"colour space Indexed"}],)"
              R"("winner":{"object":3,"generation":0,"width":2,"height":1,"form":"grey"},)"
              R"("large_pictures":[{"object":3,"generation":0,"width":2,"height":1,"winner":true}],)"
              R"("page":null,"decision":{"source":"extract","reason":"no page uses the largest picture: it is taken as stored"},)"
              R"("georeference":{"reason":"карта взята из картинки, которую не рисует ни одна страница"}})"
              "\n");
    EXPECT_FALSE(std::filesystem::exists(home.data_folder()));

    auto missing = run_plexora({"inspect", (home.root() / "missing.pdf").string()});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, missing_pdf_text + "\n");
}

TEST(Cli, ConvertReportsEachFailureAndExitsOne) {
    TempDataHome home;
    testing::write_text(home.root() / "photo.pdf", "\xff\xd8\xff\xe0 not a pdf");
    const auto missing = (home.root() / "missing.pdf").string();
    const auto photo = (home.root() / "photo.pdf").string();

    auto one = run_plexora({"convert", missing});
    EXPECT_EQ(one.exit_code, 1);
    EXPECT_EQ(one.out, "");
    EXPECT_EQ(one.err, missing_pdf_text + "\n");

    auto two = run_plexora({"convert", missing, photo});
    EXPECT_EQ(two.exit_code, 1);
    EXPECT_EQ(two.err, missing + ": " + missing_pdf_text + "\n" + photo +
                           ": Не удалось открыть PDF: это не PDF, а файл другого вида с расширением .pdf — "
                           "выберите PDF карты. Подробности: Invalid file header\n");
    EXPECT_EQ(run_plexora({"list"}).out, "[]\n");
    EXPECT_NE(run_plexora({"--help"}).out.find("plexora inspect ФАЙЛ.pdf"), std::string::npos);
}

#ifndef _WIN32
// A named pipe called *.pdf with nobody writing into it: the command
// answers at once instead of waiting for a writer that never comes.
TEST(Cli, InputsThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    TempDataHome home;
    const auto pipe = home.root() / "plan.pdf";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const char* command : {"inspect", "convert"}) {
        auto result = run_plexora({command, pipe.string()}, std::chrono::seconds(30));
        EXPECT_EQ(result.exit_code, 1) << command;
        EXPECT_EQ(result.out, "") << command;
        EXPECT_EQ(result.err, "Не удалось открыть PDF: это не обычный файл (канал или устройство)\n") << command;
    }
    EXPECT_EQ(run_plexora({"list"}).out, "[]\n");
}
#endif

}  // namespace
}  // namespace plexora
