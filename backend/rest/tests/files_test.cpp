// Bike files to and from library documents, and ZIP archives with their caps.
#include <gtest/gtest.h>

#include "rest/bike_files.hpp"
#include "rest/zip.hpp"

namespace kinetrix::backend::rest {
namespace {

// Unit tests for the bike file conversion and for the ZIP reader and writer, with no server
// running. file_bike builds a file-shaped bike with twenty points. library_bike_from_file turns it
// into a listing, a body and a key, or fills problem and returns an empty result. bike_file_text
// turns a listing and body back into tab-indented JSON text. archive_of builds a ZIP by taking the
// writer's output after each entry and after finish. read_zip hands each entry to a callback, or
// throws ApiError with status 400 when a ZipLimits cap or the format is broken.
Json points_list() {
  Json list = Json::array();
  // Point i is [i * 10.5, -i]; for example, i = 19 gives [199.5, -19]. Twenty points are accepted,
  // and removing one is refused below.
  for (int i = 0; i < 20; ++i) list.push_back(Json::array({i * 10.5, -i}));
  return list;
}

Json file_bike() {
  // The file's author is empty and it carries a chipSolution. The conversion puts the importer's
  // name in the listing and leaves the chip solution out of the body.
  return Json{{"brand", "Norco"},
              {"modelYear", 2021},
              {"modelName", "Sight"},
              {"version", "v2"},
              {"author", ""},
              {"isReadOnly", true},
              {"solverInfo", {{"linkageType", 1}, {"chipConfigs", Json::array({{{"name", "low"}}})}, {"chipSolution", {{"x", 1}}}}},
              {"geometry", {{"reach", {450}}}},
              {"drivetrainInfo", {{"cassetteSize", {50, 42}}}},
              {"points", points_list()},
              {"dateCreated", "2020-01-02T03:04:05.000Z"}};
}

TEST(BikeFiles, FileToLibraryAndBackKeepsTheBike) {
  std::string problem;
  // The time passed in is in milliseconds. The listing's dateUpdated seconds is this value divided
  // by 1000, and bike_file_text writes it back as an ISO text date.
  const auto lib = library_bike_from_file(file_bike(), "b1", 1'700'000'000'000, "Ann", problem);
  ASSERT_TRUE(lib) << problem;
  // The listing: the year as text, flags as 0/1, the importer as author, a private bike.
  EXPECT_EQ(lib->listing["modelYear"], "2021");
  EXPECT_EQ(lib->listing["isReadOnly"], 1);
  EXPECT_EQ(lib->listing["author"], "Ann");
  EXPECT_EQ(lib->listing["database"], 1);
  EXPECT_EQ(lib->listing["dateCreated"], "2020-01-02T03:04:05.000Z");
  EXPECT_EQ(lib->listing["dateUpdated"]["seconds"], 1'700'000'000);
  // The body: chips as JSON text, no chip solution, points keyed "0" to "19".
  EXPECT_EQ(lib->body.size(), 5u);
  EXPECT_TRUE(lib->body["solverInfo"]["chipConfigs"].is_string());
  EXPECT_TRUE(lib->body["solverInfo"]["chipSolution"].is_null());
  EXPECT_EQ(lib->body["points"]["19"], points_list()[19]);

  // On the way back, chipConfigs is parsed from text into the original array. chipSolution comes
  // back as an empty object, and the index-keyed points become an array again.
  const Json back = Json::parse(bike_file_text(lib->listing, lib->body));
  EXPECT_EQ(back["solverInfo"]["chipConfigs"], file_bike()["solverInfo"]["chipConfigs"]);
  EXPECT_EQ(back["solverInfo"]["chipSolution"], Json::object());
  EXPECT_EQ(back["points"], points_list());
  EXPECT_EQ(back["dateUpdated"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(back["brand"], "Norco");
  EXPECT_NE(bike_file_text(lib->listing, lib->body).find("\n\t\"brand\""), std::string::npos) << "indented with tabs";
}

TEST(BikeFiles, RefusesWhatIsNotABike) {
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    const char* problem_starts;
  };
  // Each case changes a fresh copy of the bike. The problem text must start with the field's name
  // and a colon, or with "is not a bike" when the whole value is not an object.
  const Case cases[] = {
      {"not an object", [](Json& b) { b = Json::array(); }, "is not a bike"},
      {"no brand", [](Json& b) { b.erase("brand"); }, "brand:"},
      {"year out of range", [](Json& b) { b["modelYear"] = 1899; }, "modelYear:"},
      {"year with a fraction", [](Json& b) { b["modelYear"] = 2020.5; }, "modelYear:"},
      {"19 points", [](Json& b) { b["points"].erase(0); }, "points:"},
      {"a point that is no pair", [](Json& b) { b["points"][3] = Json::array({1}); }, "points:"},
      {"geometry not an object", [](Json& b) { b["geometry"] = 4; }, "geometry:"},
  };
  for (const auto& c : cases) {
    Json bike = file_bike();
    c.change(bike);
    std::string problem;
    EXPECT_FALSE(library_bike_from_file(bike, "b1", 0, "Ann", problem)) << c.what;
    EXPECT_TRUE(problem.starts_with(c.problem_starts)) << c.what << ": " << problem;
  }
  // Points keyed by index in any order are a bike's points.
  Json keyed = file_bike();
  Json points = Json::object();
  // Keys are inserted from 19 down to 0. An object keyed by index strings is accepted just like
  // the array form.
  for (int i = 19; i >= 0; --i) points[std::to_string(i)] = points_list()[static_cast<std::size_t>(i)];
  keyed["points"] = points;
  std::string problem;
  EXPECT_TRUE(library_bike_from_file(keyed, "b1", 0, "Ann", problem)) << problem;
}

TEST(BikeFiles, NamesAndCuts) {
  // Spaces, commas, dots and slashes each become an underscore, and the parts are joined with "_"
  // before ".tarvo" is added. For example, "5010, v4.1" becomes "5010__v4_1", with one underscore
  // for the comma and one for the space.
  EXPECT_EQ(bike_file_name(Json{{"brand", "Santa Cruz"}, {"modelYear", "2020"}, {"modelName", "5010, v4.1"}, {"version", "a/b"}}),
            "Santa_Cruz_2020_5010__v4_1_a_b.tarvo");
  // cut_text and text_length count characters, not bytes. "Ö" is two bytes in UTF-8 but one
  // character, so cutting at 2 gives "Öl" and the length is 6, not 7.
  EXPECT_EQ(cut_text("Ölfass", 2), "Öl");
  EXPECT_EQ(text_length("Ölfass"), 6u);
  // Keys compare the cut texts, so a listing and the file it came from agree.
  std::string problem;
  Json long_brand = file_bike();
  long_brand["brand"] = std::string(60, 'x');
  const auto lib = library_bike_from_file(long_brand, "b1", 0, "Ann", problem);
  ASSERT_TRUE(lib);
  // A 60-character brand is cut to 50 in the key. The key rebuilt from the listing must be neither
  // less nor greater than it, so both compare equal under operator<.
  EXPECT_EQ(lib->key.brand.size(), 50u);
  EXPECT_FALSE(lib->key < key_of_listing(lib->listing));
  EXPECT_FALSE(key_of_listing(lib->listing) < lib->key);
}

std::string archive_of(const std::vector<std::pair<std::string, std::string>>& entries) {
  ZipWriter zip;
  std::string out;
  for (const auto& [name, data] : entries) {
    zip.add(name, data, 0);
    // Output is taken after each entry, so the archive is produced piece by piece. The pieces
    // joined together must still read as one archive.
    out += zip.take();
  }
  zip.finish();
  // finish writes the archive's closing part, which is taken last.
  return out + zip.take();
}

TEST(Zip, WrittenPieceByPieceAndReadBack) {
  const std::string big(300'000, 'k');
  const std::string bytes = archive_of({{"private/a.tarvo", "{}"}, {"team/b.tarvo", big}});
  std::vector<std::pair<std::string, std::string>> read;
  // Entries reach the callback in the order they were written, each with its name and data.
  read_zip(bytes, ZipLimits{}, "file", [&](const std::string& name, std::string& data) { read.emplace_back(name, data); });
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].first, "private/a.tarvo");
  EXPECT_EQ(read[1].second, big);
  // 300,000 identical bytes compress well, so the whole archive stays under 10,000 bytes.
  EXPECT_LT(bytes.size(), 10'000u) << "entries are deflated";
}

TEST(Zip, CapsAndBadArchivesAreRefusedNamingTheField) {
  // With these caps, four entries exceed 3. One entry of 1001 bytes exceeds 1000 per entry. Three
  // entries of 900 bytes pass each entry's cap but total 2700, which is more than 2500. The last
  // case is the first 60 bytes of a valid archive.
  ZipLimits small;
  small.max_entries = 3;
  small.max_entry_bytes = 1000;
  small.max_total_bytes = 2500;
  struct Case {
    const char* what;
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"not a ZIP", "just some text", "file: is not a ZIP archive"},
      {"empty", "", "file: is not a ZIP archive"},
      {"too many entries", archive_of({{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}}), "file: holds more than 3 entries"},
      {"an entry that unpacks too far", archive_of({{"bomb", std::string(1001, '\0')}}),
       "file: has an entry that unpacks to more than"},
      {"too much in all", archive_of({{"a", std::string(900, 'a')}, {"b", std::string(900, 'b')}, {"c", std::string(900, 'c')}}),
       "file: unpacks to more than"},
      {"cut short", archive_of({{"a", std::string(5000, 'a')}}).substr(0, 60), "file: is"},
  };
  for (const auto& c : cases) {
    int handed = 0;
    try {
      read_zip(c.bytes, small, "file", [&](const std::string&, std::string&) { ++handed; });
      // Reaching this line means read_zip returned without throwing, which fails the case.
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.status, 400) << c.what;
      // The message starts with the field name passed as read_zip's third argument, here "file".
      EXPECT_TRUE(std::string(e.what()).starts_with(c.message)) << c.what << ": " << e.what();
    }
  }
  // The real caps: 1,000 entries are fine, one more is not.
  std::vector<std::pair<std::string, std::string>> many;
  // With the default limits, 1001 entries are refused; after pop_back, the remaining 1000 read
  // without error.
  for (int i = 0; i < 1001; ++i) many.emplace_back("e" + std::to_string(i), "x");
  EXPECT_THROW(read_zip(archive_of(many), ZipLimits{}, "file", [](const std::string&, std::string&) {}), ApiError);
  many.pop_back();
  EXPECT_NO_THROW(read_zip(archive_of(many), ZipLimits{}, "file", [](const std::string&, std::string&) {}));
}

}  // namespace
}  // namespace kinetrix::backend::rest
