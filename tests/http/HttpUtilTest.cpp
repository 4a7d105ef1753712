// SplitUrl, FormatHttpDate, EncodeBase64, the number conversion and the
// memory stream: the pieces of the client that need no connection.
#include <gtest/gtest.h>

#include "net/HttpProt.h"
#include "net/Stream.h"

namespace chronark {
namespace {

struct TSplitCase {
  const char* Url;
  const char* Base;
  TUrlParts Want;
};

void PrintTo(const TSplitCase& C, std::ostream* Os) {
  *Os << '"' << C.Url << "\" base \"" << C.Base << '"';
}

class SplitUrlTest : public ::testing::TestWithParam<TSplitCase> {};

TEST_P(SplitUrlTest, TakesUrlApart) {
  const TSplitCase& C = GetParam();
  const TUrlParts Got = SplitUrl(C.Url, C.Base);
  EXPECT_EQ(Got.Proto, C.Want.Proto);
  EXPECT_EQ(Got.User, C.Want.User);
  EXPECT_EQ(Got.Pass, C.Want.Pass);
  EXPECT_EQ(Got.Host, C.Want.Host);
  EXPECT_EQ(Got.Port, C.Want.Port);
  EXPECT_EQ(Got.Path, C.Want.Path);
}

// {Proto, User, Pass, Host, Port, Path}
INSTANTIATE_TEST_SUITE_P(
    Forms, SplitUrlTest,
    ::testing::Values(
        TSplitCase{"", "/x", {}},
        TSplitCase{"http://www.example.com/software/version.txt",
                   "",
                   {"http", "", "", "www.example.com", "", "/software/version.txt"}},
        TSplitCase{"http://joe:secret@host.example:8080/dir/file.html",
                   "",
                   {"http", "joe", "secret", "host.example", "8080", "/dir/file.html"}},
        TSplitCase{"http://joe@host.example/", "", {"http", "joe", "", "host.example", "", "/"}},
        TSplitCase{"http://host.example", "", {"http", "", "", "host.example", "", ""}},
        TSplitCase{"http://host.example?q=1/2", "", {"http", "", "", "host.example", "", "?q=1/2"}},
        TSplitCase{"host.example/a/b.txt", "", {"", "", "", "host.example", "", "/a/b.txt"}},
        TSplitCase{"host.example:81", "", {"", "", "", "host.example", "81", ""}},
        TSplitCase{"/abs/path?x", "", {"http", "", "", "", "", "/abs/path?x"}},
        TSplitCase{"//host.example/p", "", {"http", "", "", "", "", "/host.example/p"}},
        TSplitCase{"HTTP:/rel", "", {"http", "", "", "", "", "/rel"}},
        TSplitCase{"http:host", "", {"http", "", "", "", "", "host"}},
        TSplitCase{"mailto:joe@host.example", "", {"mailto", "joe", "", "host.example", "", ""}},
        TSplitCase{"./x.html", "/a/b/c.html", {"", "", "", "", "", "/a/b/x.html"}},
        TSplitCase{"./x.html", "nobase", {"", "", "", "", "", "/x.html"}},
        TSplitCase{"../x.html", "/a/b/c.html", {"", "", "", "", "", "/a/x.html"}},
        TSplitCase{"../../x.html", "/a/b/c/d.html", {"", "", "", "", "", "/a/x.html"}},
        TSplitCase{"../../../../x", "/a/b.html", {"", "", "", "", "", "/x"}},
        TSplitCase{"u:p@h:1:2/x", "", {"", "u", "p", "h:1", "2", "/x"}}));

TEST(SplitUrlOdd, ColonAfterAtWinsPortAndHost) {
  const TUrlParts P = SplitUrl("u:p@h:99/x");
  EXPECT_EQ(P.User, "u");
  EXPECT_EQ(P.Pass, "p");
  EXPECT_EQ(P.Host, "h");
  EXPECT_EQ(P.Port, "99");
}

struct TDateCase {
  double Value;
  const char* Text;
};
class FormatHttpDateTest : public ::testing::TestWithParam<TDateCase> {};

TEST_P(FormatHttpDateTest, Formats) {
  EXPECT_EQ(FormatHttpDate(GetParam().Value), GetParam().Text);
}

INSTANTIATE_TEST_SUITE_P(Dates, FormatHttpDateTest,
                         ::testing::Values(TDateCase{3.5, "Tue, 02 Jan 1900 12:00:00"},
                                           TDateCase{0, "Sat, 30 Dec 1899 00:00:00"},
                                           TDateCase{36526.0, "Sat, 01 Jan 2000 00:00:00"},
                                           TDateCase{45000.999988426,
                                                     "Wed, 15 Mar 2023 23:59:59"}));

TEST(FormatHttpDate, LeapDayAndNegativeDates) {
  EXPECT_EQ(FormatHttpDate(36585.0), "Tue, 29 Feb 2000 00:00:00");
  // Before 1899 the fraction still counts forward from midnight.
  EXPECT_EQ(FormatHttpDate(-1.25), "Fri, 29 Dec 1899 06:00:00");
}

TEST(EncodeBase64, Rfc4648Vectors) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("f"), "Zg==");
  EXPECT_EQ(EncodeBase64("fo"), "Zm8=");
  EXPECT_EQ(EncodeBase64("foo"), "Zm9v");
  EXPECT_EQ(EncodeBase64("foobar"), "Zm9vYmFy");
  EXPECT_EQ(EncodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  EXPECT_EQ(EncodeBase64(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST(HttpStrToInt, AcceptsDecimalRejectsRest) {
  EXPECT_EQ(HttpStrToInt("200"), 200);
  EXPECT_EQ(HttpStrToInt("  42"), 42);
  EXPECT_EQ(HttpStrToInt("-1"), -1);
  for (const char* Bad : {"", "abc", "12x", "2 0", "99999999999999999999"}) {
    try {
      HttpStrToInt(Bad);
      ADD_FAILURE() << Bad;
    } catch (const std::invalid_argument& E) {
      EXPECT_EQ(E.what(), "'" + std::string(Bad) + "' is not a valid integer value");
    }
  }
}

TEST(MemoryStream, WritesReadsSeeksAndKeepsItsLimit) {
  TMemoryStream S(10);
  S.WriteBuffer("hello", 5);
  EXPECT_EQ(S.Size(), 5);
  EXPECT_THROW(S.WriteBuffer("worldwide", 9), EStreamError);
  EXPECT_EQ(S.DataString(), "hello");  // nothing of the failed write landed
  S.WriteBuffer("12345", 5);
  S.SetPosition(0);
  char B[16] = {};
  EXPECT_EQ(S.Read(B, sizeof B), 10);
  EXPECT_STREQ(B, "hello12345");
  TStringStream Post("a=1&b=2");
  EXPECT_EQ(Post.Size(), 7);
  EXPECT_EQ(Post.Position(), 0);
}

}  // namespace
}  // namespace chronark
