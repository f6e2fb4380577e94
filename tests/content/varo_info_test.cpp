/*
 * Checks one record reached by two routes: LoadVaroInfo returns what is compiled into the program,
 * while LoadVaroInfoFrom parses a YAML text and takes the licence and the Compose file as further
 * arguments. Some tests pin the compiled wording, others feed small documents to the parser, and
 * one reads the real document and compares both results field by field. CppStringExpr, which turns
 * bytes into a C++ string expression, is tested separately at the end. The tests share no state
 * and can run in any order.
 */
#include "content/varo_info.h"

#include <gtest/gtest.h>

#include "content/compiled_info.h"
#include "content/embedded.h"
#include "core/file_util.h"
#include "cpp_writer.h"
#include "varo/build_config.h"
#include "varo_info_source.h"

namespace varo {
namespace {

// Pins the texts themselves, so a change of wording in the document has to be repeated here. Sizes
// are checked with ASSERT before elements are indexed, because going on with a shorter list would
// read past its end.
TEST(LoadVaroInfo, ReadsTheCompiledInDocument) {
  const VaroInfo compiled = LoadVaroInfo();
  const VaroInfo* info = &compiled;

  EXPECT_EQ(info->VaroNodeVersion, "v1.2.0");
  EXPECT_EQ(info->VaroLicenseAgreement, content::LicenseAgreement());
  EXPECT_EQ(info->PublicSiteURL, build::kPublicSiteURL);

  ASSERT_EQ(info->VaroHeader.size(), 2u);
  EXPECT_EQ(info->VaroHeader[0].Name, "Shorten Edge AI development time");
  EXPECT_EQ(info->VaroHeader[0].BulletChar, "");
  EXPECT_EQ(info->VaroHeader[0].Content,
            "Learn more about VARO Ready-to-Dev Container. Get started with Edge AI containers, "
            "tutorials, and documentation.\n" +
                std::string(build::kDocsURL));
  EXPECT_EQ(info->VaroHeader[1].Name, "Learn More About VARO");
  // rfind with position 0 can match at the very start or not at all, so a result of 0 means
  // "begins with". The rest of the text is left open.
  EXPECT_EQ(info->VaroHeader[1].Content.rfind("Explore more VARO industrial use cases:\n" +
                                                  std::string(build::kPublicSiteURL) + "/",
                                              0),
            0u);

  const WhatIsVAROInfo& what = info->WhatIsVARO;
  EXPECT_EQ(what.Title, "VARO \u2013 Edge AI Orchestration Platform");
  EXPECT_EQ(what.Description.rfind("Tessaline (VARO) is Morvel's unified edge AI platform", 0), 0u);
  // The blank line must survive the parsing, since it separates two paragraphs of the description.
  EXPECT_NE(what.Description.find("\n\nVARO provides a centralized management layer"), std::string::npos);
  ASSERT_EQ(what.Sections.size(), 1u);
  EXPECT_EQ(what.Sections[0].Name, "Key Features");
  EXPECT_EQ(what.Sections[0].BulletChar, "\u2022");
  ASSERT_EQ(what.Sections[0].Items.size(), 6u);
  EXPECT_EQ(what.Sections[0].Items.front(), "Auto provisioning and secure node onboarding");
  EXPECT_EQ(what.Sections[0].Items.back(), "Edge AI and AI agent orchestration tools");
  EXPECT_EQ(what.FooterNote, "");
}

// Looks at the shape of the licence rather than its full text: the heading lines, the numbered
// sections and a minimum length.
TEST(LoadVaroInfo, LicenceHasItsHeadingsAndFifteenSections) {
  const std::string eula(content::LicenseAgreement());
  EXPECT_EQ(eula.rfind("VARO Node Activator\nEnd User License Agreement (EULA)\n"
                       "IMPORTANT \u2013 PLEASE READ CAREFULLY\n",
                       0),
            0u);
  // pos carries over from one number to the next, so the sections must appear in ascending order
  // and not merely exist. The leading newline and the ". " keep the numbers apart: "\n1. " doesn't
  // match the start of "\n11. ".
  size_t pos = 0;
  for (int n = 1; n <= 15; ++n) {
    pos = eula.find("\n" + std::to_string(n) + ". ", pos);
    ASSERT_NE(pos, std::string::npos) << "section " << n;
  }
  // A lower bound in bytes, which catches a text that has its headings but has lost most of its
  // body.
  EXPECT_GT(eula.size(), 6000u);
}

TEST(LoadVaroInfoFrom, VersionAndLicenceReplaceTheDocument) {
  const std::string doc = "varo_node_version: \"1.0.0\"\nvaro_license_agreement: \"old\"\n";
  // The version is taken from the image tag without the part from the underscore on: v3.1.0_2
  // gives v3.1.0.
  const std::string compose = "services:\n  nodekeeper:\n    image: r/n:v3.1.0_2\n";

  Result<VaroInfo> info = LoadVaroInfoFrom(doc, "new licence", compose);
  ASSERT_TRUE(info.ok()) << info.error().message();
  EXPECT_EQ(info->VaroNodeVersion, "v3.1.0");
  EXPECT_EQ(info->VaroLicenseAgreement, "new licence");

  // Without a version in the Compose file the document's own stays.
  info = LoadVaroInfoFrom(doc, "", "services: {}\n");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info->VaroNodeVersion, "1.0.0");
  // The licence has no such fallback: an empty argument replaces the document's "old" with an
  // empty text.
  EXPECT_EQ(info->VaroLicenseAgreement, "");

  // Empty document: an empty record.
  info = LoadVaroInfoFrom("", "", "");
  ASSERT_TRUE(info.ok());
  EXPECT_TRUE(info->VaroHeader.empty());
}

// Syntax errors and values of the wrong kind must both come back as an error with the same prefix,
// so callers see one form of message for a bad document.
TEST(LoadVaroInfoFrom, MalformedDocumentsFail) {
  // The last two entries put a list where the text of an item belongs, and a number where the
  // what_is_varo mapping belongs.
  const char* docs[] = {
      "varo_header: [\n",               // not YAML
      "just text\n",                    // not a mapping
      "varo_header: \"text\"\n",        // list expected
      "varo_header:\n  - name: [a]\n",  // text expected
      "what_is_varo:\n  sections:\n    - items: [[1]]\n",
      "what_is_varo: 3\n",
  };
  for (const char* doc : docs) {
    Result<VaroInfo> info = LoadVaroInfoFrom(doc, "", "");
    ASSERT_FALSE(info.ok()) << doc;
    EXPECT_EQ(info.error().message().rfind("failed to parse varo-info.yml: ", 0), 0u) << info.error().message();
  }
}

// Compares two lists in order, field by field. The size check comes first because the loop indexes
// b with the positions of a.
bool SameSections(const std::vector<Section>& a, const std::vector<Section>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].BulletChar != b[i].BulletChar || a[i].Items != b[i].Items ||
        a[i].Content != b[i].Content) {
      return false;
    }
  }
  return true;
}

// The build compiles the document into C++: what the program holds must be
// exactly what reading the document gives, byte for byte.
TEST(LoadVaroInfo, CompiledRecordEqualsTheDocument) {
  // VARO_INFO_DOCUMENT is a macro holding the document's path, so this test needs the source
  // document at run time and not just the compiled record.
  auto doc = ReadFile(VARO_INFO_DOCUMENT);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  auto read = LoadVaroInfoFrom(*doc, content::LicenseAgreement(), content::ComposeTemplate());
  ASSERT_TRUE(read.ok()) << read.error().message();
  const VaroInfo compiled = LoadVaroInfo();

  EXPECT_EQ(compiled.VaroNodeVersion, read->VaroNodeVersion);
  // The version can also be had without the record, through CompiledNodeVersion, and the two must
  // not drift apart.
  EXPECT_EQ(content::CompiledNodeVersion(), read->VaroNodeVersion);
  EXPECT_EQ(compiled.VaroLicenseAgreement, read->VaroLicenseAgreement);
  EXPECT_EQ(compiled.PublicSiteURL, read->PublicSiteURL);
  EXPECT_TRUE(SameSections(compiled.VaroHeader, read->VaroHeader));
  EXPECT_EQ(compiled.WhatIsVARO.Title, read->WhatIsVARO.Title);
  EXPECT_EQ(compiled.WhatIsVARO.Description, read->WhatIsVARO.Description);
  EXPECT_TRUE(SameSections(compiled.WhatIsVARO.Sections, read->WhatIsVARO.Sections));
  EXPECT_EQ(compiled.WhatIsVARO.FooterNote, read->WhatIsVARO.FooterNote);
}

TEST(CppStringExpr, EscapesEveryByteThatCouldChangeTheLiteral) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", R"(std::string("", 0))"},
      {"a\"b\\c", R"(std::string("a\"b\\c", 5))"},
      {"?\?=", R"(std::string("\?\?=", 3))"},
      // Octal escapes always take three digits: a digit after NUL stays a digit.
      {std::string("\0"
                   "7",
                   2),
       R"(std::string("\0007", 2))"},
      {"\xe2\x80\x93", R"(std::string("\342\200\223", 3))"},
      {"one\ntwo", "std::string(\"one\\012\"\n        \"two\", 7)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CppStringExpr(c.in), c.want);
}

}  // namespace
}  // namespace varo
