// The desktop directives rewrite beside libxml2 alone, in one run, printing
// the ratio: DesktopDirectivesXml::ProcessDirectives of the directives in
// both modes (the document made by class id, loaded, searched, changed,
// written) against libxml2 parsing and writing the same document without a
// declaration (goal: at most 2 times). The sides alternate in batches of
// 100 calls; each is timed in wall and the process's CPU time, in five
// rounds reported by their median.
//
// Run by hand on a Release build: build/rel/bench/directives_bench [--pin[=N]]
// Optional argument: calls per side and mode (20000).
#include <libxml/parser.h>
#include <libxml/xmlsave.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/measure.h"
#include "device/directives/desktop_directives_xml.h"
#include "platform/com/apartment.h"

namespace {

// Parses and writes `input` as the stand-in does: no network, no
// diagnostics printed, UTF-8 without a declaration.
bool RawRewrite(const std::string& input, std::string& output) {
  xmlDocPtr doc = xmlReadMemory(input.data(), static_cast<int>(input.size()), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  xmlBufferPtr buffer = xmlBufferCreate();
  xmlSaveCtxtPtr save = xmlSaveToBuffer(buffer, "UTF-8", XML_SAVE_NO_DECL);
  const bool ok = save != nullptr && xmlSaveDoc(save, doc) >= 0;
  if (save != nullptr) xmlSaveClose(save);
  if (ok) output.assign(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
  xmlBufferFree(buffer);
  xmlFreeDoc(doc);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::TakePinOption(&argc, argv)) return 1;
  const int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  xmlInitParser();
  const std::string input = DesktopDirectivesXml::kNotPermittedDirectives;

  std::printf("the directives (%zu bytes), %d calls per side and mode in 5 rounds, median round; wall / CPU us per "
              "call (goal: ratio <= 2.00)\n",
              input.size(), calls);
  std::printf("%-14s %-17s  %-17s   %s\n", "mode", "libxml2 alone", "ProcessDirectives", "ratio wall / CPU");
  for (const bool keysNotPermitted : {true, false}) {
    constexpr int kRounds = 5;
    const int perRound = std::max(100, calls / kRounds / 100 * 100);
    std::vector<bench::Cost> rawRounds(kRounds), ownRounds(kRounds);
    std::string output;
    bool ok = true;
    for (int i = 0; i < 200 && ok; ++i) {
      ok = RawRewrite(input, output) && DesktopDirectivesXml::ProcessDirectives(keysNotPermitted, input, output);
    }
    // Calls are timed in batches, so that the clocks' own cost stays small.
    constexpr int kBatch = 100;
    for (int round = 0; round < kRounds && ok; ++round) {
      for (int i = 0; i < perRound && ok; i += kBatch) {
        rawRounds[round] += bench::Measure([&] {
          for (int b = 0; b < kBatch; ++b) ok = RawRewrite(input, output) && ok;
        });
        ownRounds[round] += bench::Measure([&] {
          for (int b = 0; b < kBatch; ++b) ok = DesktopDirectivesXml::ProcessDirectives(keysNotPermitted, input, output) && ok;
        });
      }
    }
    if (!ok) {
      std::fprintf(stderr, "directives_bench: a rewrite failed\n");
      return 1;
    }
    const bench::Cost raw = bench::MedianOf(rawRounds);
    const bench::Cost own = bench::MedianOf(ownRounds);
    std::printf("%-14s %s  %s   %5.2f / %5.2f\n", keysNotPermitted ? "not permitted" : "permitted",
                bench::PerOperation(raw, perRound).c_str(), bench::PerOperation(own, perRound).c_str(),
                own.wall / raw.wall, own.cpu / raw.cpu);
  }
  return 0;
}
