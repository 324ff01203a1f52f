// The software reader's card images: the loader refuses what no card of the type can hold,
// naming the file and the field; the save never writes through a file or link planted at its
// temporary name, keeps the image to its owner, and a failed save fails the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "reader/card_models.h"
#include "reader/image.h"
#include "tests/support/temp_folder.h"

namespace zelmar::reader {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, which
// fails the comparisons below rather than throwing.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ImageFiles : public ::testing::Test {
 protected:
  // The folder is made when the fixture is constructed; a fatal failure here keeps the test body
  // from running without it.
  void SetUp() override { ASSERT_TRUE(folder_.Made()); }
  // Must stay above dir_, which is initialised from it; members are built in the order they are
  // declared.
  test::TempFolder folder_{"zelmar-image"};
  const fs::path dir_{folder_.Root()};
};

// Each image has one fault, often just past a limit: protected byte 32 where 0 to 31 exist, or
// seven bytes at 250, which would end at 256 in a card whose last address is 255. The huge size
// appears both as 1e12 and as an integer, so both spellings of a number are covered.
TEST_F(ImageFiles, BadImagesAreRefusedNamingTheFileAndTheField) {
  const struct {
    const char* image;
    const char* field;  // what the message must name
  } cases[] = {
      {R"({"card": "eeprom32", "size": 1e12})", "\"size\""},
      {R"({"card": "eeprom32", "size": 1000000000000})", "\"size\""},
      {R"({"card": "eeprom8", "size": 12})", "\"size\""},
      {R"({"card": "eeprom8", "size": -8})", "\"size\""},
      {R"({"card": "sle4442", "size": 512})", "\"size\""},
      {R"({"card": "flash264", "pages": 65537})", "\"pages\""},
      {R"({"card": "flash264", "size": 264})", "\"size\""},
      {R"({"card": "sle4442", "pages": 2})", "\"pages\""},
      {R"({"card": "sle4442", "errorCounter": 300})", "\"errorCounter\""},
      {R"({"card": "sle4442", "errorCounter": 8})", "\"errorCounter\""},
      {R"({"card": "sle4428", "errorCounter": 3})", "\"errorCounter\""},
      {R"({"card": "sle4442", "secret": "FFFF"})", "\"secret\""},
      {R"({"card": "sle4442", "secret": "FFFFFG"})", "\"secret\""},
      {R"({"card": "102", "secret": "FFFFFF"})", "\"secret\""},
      {R"({"card": "sle4442", "protected": [32]})", "\"protected[0]\""},
      {R"({"card": "eeprom8", "protected": [0]})", "\"protected\""},
      {R"({"card": "sle4442", "memory": [{"at": 250, "hex": "00112233445566"}]})", "\"memory[0]\""},
      {R"({"card": "sle4442", "memory": [{"at": 0, "hex": "0"}]})", "\"memory[0].hex\""},
      {R"({"card": "sle4442", "memory": [{"at": "0", "hex": "00"}]})", "\"memory[0].at\""},
      {R"({"card": "sle4442", "memory": {"at": 0}})", "\"memory\""},
      {R"({"card": "sle4442", "fused": 1})", "\"fused\""},
      {R"({"card": "sle4443"})", "\"card\""},
      {R"({"size": 256})", "\"card\""},
      {R"({"card": "sle4442", "colour": "red"})", "\"colour\""},
      {R"([1, 2])", "not a JSON object"},
      {R"({"card": "sle4442", )", "not a card image"},
  };
  const fs::path file = dir_ / "card.json";
  for (const auto& c : cases) {
    // The temporary stream is destroyed at the end of this statement, so the image is flushed and
    // closed before the loader opens it.
    std::ofstream(file, std::ios::trunc) << c.image;
    try {
      LoadImageFile(file.string());
      // Reached only if the loader did not throw. It is not fatal, so the remaining images are
      // still tried.
      ADD_FAILURE() << "loaded " << c.image;
    } catch (const std::runtime_error& e) {
      const std::string message = e.what();
      // Searching backwards from position 0 can match only at the start, so this checks that the
      // message begins with the file's path.
      EXPECT_EQ(message.rfind(file.string() + ": ", 0), 0u) << message;
      EXPECT_NE(message.find(c.field), std::string::npos) << c.image << " gave: " << message;
    }
  }
}

// Every field set here differs from a new card's value, so a field the image dropped would come
// back as the default and fail. The counter value 3 means one of the three attempts is spent.
TEST_F(ImageFiles, ASavedCardLoadsAsTheSameCard) {
  auto card = MakeCard(CardType::kSle4442);
  card->memory[7] = 0x42;
  card->protection[3] = 1;
  card->secret = {0x12, 0x34, 0x56};
  card->errorCounter = 3;
  const fs::path file = dir_ / "card.json";
  SaveImageFile(*card, file.string());
  const auto back = LoadImageFile(file.string());
  EXPECT_EQ(back->memory, card->memory);
  EXPECT_EQ(back->protection, card->protection);
  EXPECT_EQ(back->secret, card->secret);
  EXPECT_EQ(back->errorCounter, 3);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ImageFiles, APlantedLinkOrFileAtTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path victim = dir_ / "victim";
  const fs::path file = dir_ / "card.json";
  const fs::path temporary = dir_ / "card.json.tmp";
  // card.json is not removed between the rounds, so the second one also saves over an existing
  // image.
  for (const bool link : {true, false}) {
    std::ofstream(victim, std::ios::trunc) << "keep me";
    // Set explicitly, so the umask plays no part. It differs from the 0600 of a saved image, so a
    // mode change that went through the link would show below.
    fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    // Creating a link fails if the name is taken. Removing a name that does not exist is no error.
    fs::remove(temporary);
    if (link) {
      fs::create_symlink(victim, temporary);
    } else {
      fs::create_hard_link(victim, temporary);
    }
    SaveImageFile(*MakeCard(CardType::kSle4442), file.string());
    EXPECT_EQ(Slurp(victim), "keep me") << (link ? "symlink" : "hard link");
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // Renaming a planted symlink into place would leave the image name pointing at the victim.
    EXPECT_FALSE(fs::is_symlink(file));
    EXPECT_NE(Slurp(file).find("\"sle4442\""), std::string::npos);
  }
}

// The folder "missing" is never created, so the image has nowhere to go. "quit" on standard input
// ends the program, and 2>&1 brings its error line into the pipe read here.
TEST_F(ImageFiles, AFailedSaveIsAnErrorLineAndAFailedRun) {
  const std::string command = "echo quit | " ZELMAR_READER_PROGRAM
                              " --control --card sle4442 --save " +
                              (dir_ / "missing" / "card.json").string() + " 2>&1";
  FILE* program = ::popen(command.c_str(), "r");
  ASSERT_NE(program, nullptr);
  std::string output;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, program) != nullptr) output += chunk;
  // The shell reports the status of the last command in the pipeline, which is the reader's and
  // not echo's. The output is read to its end first, so the program is not cut off while writing.
  const int status = ::pclose(program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << status;
  EXPECT_NE(output.find("zelmar-reader: cannot save the image"), std::string::npos) << output;
}

}  // namespace
}  // namespace zelmar::reader
