// What the two line traces show of codes: the library's (ZELMAR_TRACE) and the software
// reader's (--trace) follow one table of cases, each a card, the calls before, the call whose
// trace is looked at, and what neither trace may show. POSIX only: the library's trace is
// decided once per process, so the table runs in a fresh process of this program.
#if !defined(_WIN32)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "reader/reader.h"
#include "sim/sim_line.h"
#include "tests/support/fresh_process.h"
#include "zelmar32.h"

namespace zelmar {
namespace {

// A trace line's direction, bytes and text, without its time.
std::string Columns(const std::string& line) {
  const auto ms = line.find(" ms  ");
  return ms == std::string::npos ? line : line.substr(ms + 5);
}

std::string ReaderLine(const reader::TraceEvent& e) {
  std::string bytes;
  for (std::size_t i = 0; i < e.bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X", e.bytes[i]);
    if (!bytes.empty()) bytes += ' ';
    bytes += i < e.secret.size() && e.secret[i] ? "**" : hex;
  }
  const char* direction = e.kind == reader::TraceEvent::Kind::kHost     ? "host  ->"
                          : e.kind == reader::TraceEvent::Kind::kReader ? "reader <-"
                                                                        : "note    ";
  std::string text = e.text;
  if (e.kind == reader::TraceEvent::Kind::kHost && e.bytes.size() > 1) {
    text = reader::DescribeFrame(e.bytes, e.secret, false);
  }
  char line[600];
  std::snprintf(line, sizeof line, "%-9s %-24s %s", direction, bytes.c_str(), text.c_str());
  return line;
}

using Call = std::function<IcResult(ReaderHandle)>;

struct MaskCase {
  const char* what;
  reader::CardType card;
  int type;  // for IC_InitType
  std::vector<Call> before;
  Call call;
  IcResult result;
  const char* shown;  // the bytes of the traced call's last response, as both traces show them
  std::vector<std::string> hidden;  // byte runs neither trace may show
};

const unsigned char kFactory4442[3] = {0xFF, 0xFF, 0xFF};
const unsigned char kCode4442[3] = {0x3E, 0x71, 0x56};
const unsigned char kNext4442[3] = {0x5A, 0xC3, 0x96};
const unsigned char kFactory2[2] = {0xFF, 0xFF};
const unsigned char kCode4428[2] = {0xC3, 0x5A};
const unsigned char kCode102[2] = {0x9C, 0x3E};
const unsigned char kCode1604[2] = {0x71, 0x9C};

IcResult Read(ReaderHandle h, int address, int count) {
  unsigned char data[64];
  return IC_Read(h, address, count, data);
}

std::vector<MaskCase> Cases() {
  using C = reader::CardType;
  return {
      {"SLE4442 counter read after the right code",
       C::kSle4442,
       IC_CARD_SLE4442,
       {[](ReaderHandle h) { return IC_CheckPass_SLE4442(h, kFactory4442); },
        [](ReaderHandle h) { return IC_ChangePass_SLE4442(h, kCode4442); },
        [](ReaderHandle h) { return IC_CheckPass_SLE4442(h, kCode4442); }},
       [](ReaderHandle h) { return IC_ReadCount_SLE4442(h); },
       3,
       "00 04 07 ** ** ** **",
       {"3E 71 56"}},
      {"SLE4442 code change cut short on the line",
       C::kSle4442,
       IC_CARD_SLE4442,
       {[](ReaderHandle h) { return IC_CheckPass_SLE4442(h, kFactory4442); }},
       [](ReaderHandle h) { return IC_ChangePass_SLE4442(h, kNext4442); },
       IC_ERR_TIMEOUT,
       nullptr,
       {"5A C3 96", "5A C3", "C3 96"}},
      {"SLE4442 code change answered after the limit",
       C::kSle4442,
       IC_CARD_SLE4442,
       {[](ReaderHandle h) { return IC_CheckPass_SLE4442(h, kFactory4442); }},
       [](ReaderHandle h) { return IC_ChangePass_SLE4442(h, kNext4442); },
       IC_ERR_TIMEOUT - 1,
       nullptr,
       {"5A C3 96", "5A C3", "C3 96"}},
      {"SLE4428 read over its code",
       C::kSle4428,
       IC_CARD_SLE4428,
       {[](ReaderHandle h) { return IC_CheckPass_SLE4428(h, kFactory2); },
        [](ReaderHandle h) { return IC_ChangePass_SLE4428(h, kCode4428); }},
       [](ReaderHandle h) { return Read(h, 1020, 4); },
       0,
       nullptr,
       {"C3 5A"}},
      {"102 code change and a read over it",
       C::k102,
       IC_CARD_102,
       {[](ReaderHandle h) { return IC_CheckPass_102(h, kFactory2); },
        [](ReaderHandle h) { return IC_ChangePass_102(h, kCode102); }},
       [](ReaderHandle h) { return Read(h, 8, 6); },
       0,
       nullptr,
       {"9C 3E"}},
      {"1604 code change and a read over it",
       C::k1604,
       IC_CARD_1604,
       {[](ReaderHandle h) { return IC_CheckPass_1604(h, 0, kFactory2); },
        [](ReaderHandle h) { return IC_ChangePass_1604(h, 0, kCode1604); }},
       [](ReaderHandle h) { return Read(h, 8, 6); },
       0,
       nullptr,
       {"71 9C"}},
  };
}

// The table, in a process whose library trace goes to ZELMAR_TRACE.
void RunTheTable(const std::string& libraryTrace) {
  std::size_t seen = 0;
  for (const MaskCase& c : Cases()) {
    reader::Reader far(c.card);
    std::vector<std::string> readerLines;
    far.onTrace = [&](const reader::TraceEvent& e) { readerLines.push_back(ReaderLine(e)); };
    sim::SimLine line("MASKS", &far);
    const ReaderHandle handle = line.Open();
    ASSERT_NE(handle, -1) << c.what;
    EXPECT_EQ(IC_InitType(handle, c.type), 0) << c.what;
    for (const Call& step : c.before) EXPECT_GE(step(handle), 0) << c.what;
    IcResult expected = c.result;
    if (c.result == IC_ERR_TIMEOUT) far.faults.dropByte.Next(1);
    if (c.result == IC_ERR_TIMEOUT - 1) {
      far.faults.Delay(reader::Step::kResponse, 6'500'000, 1);
      expected = IC_ERR_TIMEOUT;
    }
    EXPECT_EQ(c.call(handle), expected) << c.what;
    far.faults = {};
    EXPECT_EQ(Read(handle, 0, 1), 0) << c.what;  // the call after it
    EXPECT_EQ(IC_ExitComm(handle), 0);

    std::ifstream in(libraryTrace);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str().substr(seen);
    seen = all.str().size();
    std::vector<std::string> libraryLines;
    std::istringstream lines(text);
    for (std::string l; std::getline(lines, l);) libraryLines.push_back(Columns(l));
    for (const auto* trace : {&libraryLines, &readerLines}) {
      const char* side = trace == &libraryLines ? "library" : "reader";
      std::string joined;
      for (const std::string& l : *trace) joined += l + "\n";
      ASSERT_FALSE(trace->empty()) << c.what << ", " << side;
      for (const std::string& secret : c.hidden) {
        EXPECT_EQ(joined.find(secret), std::string::npos)
            << c.what << ", " << side << " shows " << secret << ":\n"
            << joined;
      }
      if (c.shown != nullptr) {
        EXPECT_NE(joined.find(std::string("reader <- ") + c.shown), std::string::npos)
            << c.what << ", " << side << ":\n"
            << joined;
      }
    }
  }
}

// Bytes that come after a secret call has ended, before the reader answers the next call,
// belong to the secret call: the library's trace masks them. (The software reader never
// sends so late; the line does it here on its own.)
void LateBytesAfterASecretCall(const std::string& libraryTrace) {
  std::ifstream before(libraryTrace);
  std::stringstream old;
  old << before.rdbuf();
  reader::Reader far(reader::CardType::kSle4442);
  sim::SimLine line("LATE", &far);
  const ReaderHandle handle = line.Open();
  ASSERT_NE(handle, -1);
  EXPECT_EQ(IC_CheckPass_SLE4442(handle, kFactory4442), 0);
  line.SetFarEnd(nullptr);
  line.Inject({0x96}, sim::NowUs() + 1000);  // after the next call's purge, before any go-ahead
  EXPECT_EQ(Read(handle, 0, 1), -0x96);
  EXPECT_EQ(IC_ExitComm(handle), 0);
  std::ifstream in(libraryTrace);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str().substr(old.str().size());
  EXPECT_NE(text.find("reader <- **                       answer to request"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("reader <- 96"), std::string::npos) << text;
}

TEST(TraceMasking, BothTracesHideCodesByTheSameRules) {
  if (const char* trace = std::getenv("ZELMAR_TRACE_MASKING_RUN")) {
    RunTheTable(trace);
    LateBytesAfterASecretCall(trace);
    return;
  }
  char dir[] = "/tmp/zelmar-masks-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/trace.txt";
  const std::string out = std::string(dir) + "/out.txt";
  const bool passed = test::PassesInAFreshProcess(
      "TraceMasking.*", {{"ZELMAR_TRACE", file}, {"ZELMAR_TRACE_MASKING_RUN", file}}, out, out);
  std::ifstream in(out);
  std::stringstream output;
  output << in.rdbuf();
  EXPECT_TRUE(passed) << output.str();
  std::remove(file.c_str());
  std::remove(out.c_str());
  ::rmdir(dir);
}

}  // namespace
}  // namespace zelmar
#endif
