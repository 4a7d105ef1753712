// The request writer and the response reader, driven through canned
// responses (TFakeHttpCli) instead of a network.
#include <gtest/gtest.h>

#include "FakeHttpCli.h"
#include "net/Stream.h"

namespace chronark {
namespace {
using namespace std::string_literals;

using test::TFakeHttpCli;

const char* const kAccept = "image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*";

// Runs Get and returns the exception's message and code ("" / 0 when none).
std::pair<std::string, int> GetResult(THttpCli& H) {
  try {
    H.Get();
  } catch (const EHttpException& E) {
    return {E.what(), E.ErrorCode};
  }
  return {"", 0};
}

TEST(HttpRequestBytes, UpdateCheckSendsExactlyFourLinesAndTheEmptyLine) {
  TFakeHttpCli H;
  H.URL = "http://www.example.com/software/version.txt";
  H.Agent = "Online Relcheck";
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n[chronark]\r\n"};
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  ASSERT_EQ(H.Requests.size(), 1u);
  EXPECT_EQ(H.Requests[0],
            "GET /software/version.txt HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "User-Agent: Online Relcheck\r\n"
            "Host: www.example.com\r\n"
            "\r\n");
  EXPECT_EQ(H.Targets[0], "www.example.com:80");
  EXPECT_EQ(Doc.DataString(), "[chronark]\r\n");
  EXPECT_EQ(H.DocumentName(), "version.txt");
}

TEST(HttpRequestBytes, EveryOptionalLineInItsPlace) {
  TFakeHttpCli H;
  H.URL = "http://h.example/form";
  H.Sender = "me@h.example";
  H.Reference = "http://h.example/";
  H.Agent = "A";
  H.NoCache = true;
  H.ModifiedSince = 3.5;
  H.Username = "joe";
  H.Password = "pw";
  H.Cookie = "a=1";
  H.ContentRangeBegin = "100";
  TStringStream Body("x=1&y=2");
  H.PostStream = &Body;
  H.Responses = {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  H.Post();
  EXPECT_EQ(H.Requests[0],
            "POST /form HTTP/1.0\r\n"
            "From: me@h.example\r\n"
            "Accept: " +
                std::string(kAccept) +
                "\r\n"
                "Referer: http://h.example/\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "User-Agent: A\r\n"
                "Host: h.example\r\n"
                "Pragma: no-cache\r\n"
                "Content-Length: 7\r\n"
                "If-Modified-Since: Tue, 02 Jan 1900 12:00:00 GMT\r\n"
                "Authorization: Basic am9lOnB3\r\n"
                "Cookie: a=1\r\n"
                "Range: bytes=100-\r\n"
                "\r\n"
                "x=1&y=2");
  EXPECT_EQ(H.SentBytes(), 7);
  EXPECT_TRUE(H.ContentRangeBegin.empty());  // sent once, then emptied
}

TEST(HttpRequestBytes, OnCommandRewritesAndLineBreaksAreCut) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.Accept.clear();
  H.Agent = "evil\r\nX-Injected: 1";
  std::vector<std::string> Seen;
  H.OnCommand = [&](THttpCli&, std::string& S) {
    Seen.push_back(S);
    if (S.rfind("Host:", 0) == 0) S += "\r\n";  // an empty extra line must not appear
  };
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  H.Get();
  EXPECT_EQ(H.Requests[0], "GET / HTTP/1.0\r\nUser-Agent: evil\r\nHost: h.example\r\n\r\n");
  // The handler sees each line as it goes out (httpget -v prints these).
  EXPECT_EQ(Seen, (std::vector<std::string>{"GET / HTTP/1.0", "User-Agent: evil", "Host: h.example",
                                            ""}));
}

TEST(HttpRequestBytes, LineBreakInThePathKeepsTheVersion) {
  TFakeHttpCli H;
  H.URL = "http://h.example/a\r\nX-Injected: 1";
  H.Accept.clear();
  H.Agent.clear();
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  H.Get();
  EXPECT_EQ(H.Requests[0], "GET /a HTTP/1.0\r\nHost: h.example\r\n\r\n");
}

struct TUrlCase {
  const char* Url;
  const char* Target;  // HostName:Port
  const char* RequestLine;
  const char* HostLine;
  const char* Auth;  // "" when none
  const char* DocumentName;
};
void PrintTo(const TUrlCase& C, std::ostream* Os) { *Os << C.Url; }
class HttpUrlTest : public ::testing::TestWithParam<TUrlCase> {};

TEST_P(HttpUrlTest, ConnectsAndAsksAsTheUrlSays) {
  const TUrlCase& C = GetParam();
  TFakeHttpCli H;
  H.URL = C.Url;
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  H.Get();
  EXPECT_EQ(H.Targets.at(0), C.Target);
  const std::string& R = H.Requests.at(0);
  EXPECT_EQ(R.substr(0, R.find("\r\n")), C.RequestLine);
  EXPECT_NE(R.find(std::string("\r\nHost: ") + C.HostLine + "\r\n"), std::string::npos) << R;
  if (*C.Auth)
    EXPECT_NE(R.find(std::string("\r\nAuthorization: Basic ") + C.Auth + "\r\n"), std::string::npos)
        << R;
  else
    EXPECT_EQ(R.find("Authorization"), std::string::npos);
  EXPECT_EQ(H.DocumentName(), C.DocumentName);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, HttpUrlTest,
    ::testing::Values(TUrlCase{"h.example/dir/page.html", "h.example:80",
                               "GET /dir/page.html HTTP/1.0", "h.example", "", "page.html"},
                      TUrlCase{"http://joe:secret@h.example:8080/a/b.txt", "h.example:8080",
                               "GET /a/b.txt HTTP/1.0", "h.example", "am9lOnNlY3JldA==", "b.txt"},
                      TUrlCase{"http://h.example", "h.example:80", "GET / HTTP/1.0", "h.example",
                               "", "document.htm"},
                      TUrlCase{"http://h.example/cgi/q.cgi?x=1/2", "h.example:80",
                               "GET /cgi/q.cgi?x=1/2 HTTP/1.0", "h.example", "", "q.cgi"},
                      TUrlCase{"http://h.example/dir/", "h.example:80", "GET /dir/ HTTP/1.0",
                               "h.example", "", "dir"},
                      TUrlCase{"http://h.example:81?x=1", "h.example:81", "GET /?x=1 HTTP/1.0",
                               "h.example", "", "document.htm"}));

TEST(HttpProxy, RequestLineCarriesTheAbsoluteUrl) {
  TFakeHttpCli H;
  H.URL = "h.example:8081/x.txt";
  H.Proxy = "proxy.example";
  H.ProxyPort = "3128";
  H.ProxyUsername = "pu";
  H.ProxyPassword = "pp";
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  H.Get();
  EXPECT_EQ(H.Targets[0], "proxy.example:3128");
  const std::string& R = H.Requests[0];
  EXPECT_EQ(R.substr(0, R.find("\r\n")), "GET http://h.example:8081/x.txt HTTP/1.0");
  EXPECT_NE(R.find("\r\nHost: h.example\r\n"), std::string::npos);
  EXPECT_NE(R.find("\r\nProxy-Authorization: Basic " + EncodeBase64("pu:pp") + "\r\n"),
            std::string::npos);
}

TEST(HttpResponse, HeaderAndBodyInOneReadGiveTheFirstChunk) {
  for (size_t Chunk : {size_t(1), size_t(7), size_t(1) << 20}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/f.bin";
    H.ChunkSize = Chunk;
    const std::string Body = "line1\r\nline2\n\r\n\0bin"s;
    H.Responses = {"HTTP/1.1 200 Fine Thing\r\nContent-Type: Text/Plain\r\nX-Other: y\r\n\r\n" +
                   Body};
    std::vector<std::string> Chunks;
    int Begins = 0, Ends = 0;
    H.OnDocBegin = [&](THttpCli&) { ++Begins; };
    H.OnDocEnd = [&](THttpCli&) { ++Ends; };
    H.OnDocData = [&](THttpCli&, const void* B, int32_t L) {
      Chunks.emplace_back(static_cast<const char*>(B), L);
    };
    TMemoryStream Doc;
    H.ReceiveStream = &Doc;
    H.Get();
    EXPECT_EQ(Doc.DataString(), Body) << Chunk;
    EXPECT_EQ(H.StatusCode(), 200);
    EXPECT_EQ(H.ReasonPhrase(), "Fine Thing");
    EXPECT_EQ(H.ContentType(), "text/plain");
    EXPECT_EQ(H.ContentLength(), -1);
    EXPECT_EQ(H.ReceivedBytes(), static_cast<int64_t>(Body.size()));
    EXPECT_EQ(H.ReceivedHeader(),
              (std::vector<std::string>{"HTTP/1.1 200 Fine Thing", "Content-Type: Text/Plain",
                                        "X-Other: y"}));
    EXPECT_EQ(Begins, 1);
    EXPECT_EQ(Ends, 1);
    if (Chunk > 1000) {
      EXPECT_EQ(Chunks, std::vector<std::string>{Body});
    }
  }
}

TEST(HttpResponse, HeaderFieldsAreTakenApart) {
  TFakeHttpCli H;
  H.URL = "http://h.example/setup.exe";
  H.Responses = {
      "HTTP/1.0 206 Partial\r\nContent-Range: bytes 100-199/1000\r\nAccept-Ranges: bytes\r\n"
      "Content-Type: TEXT/HTML\r\nWWW-Authenticate: Basic realm=\"r\"\r\nSet-Cookie: s=1; "
      "path=/\r\n"
      "Set-Cookie: t=2\r\nContent-Length:    5\r\n\r\nhello"};
  std::vector<std::string> Cookies;
  H.OnCookie = [&](THttpCli&, const std::string& D, bool& Accept) {
    EXPECT_TRUE(Accept);
    Cookies.push_back(D);
  };
  int HeaderData = 0;
  H.OnHeaderData = [&](THttpCli&) { ++HeaderData; };
  H.Get();
  EXPECT_EQ(H.ResponseRangeBegin(), "100");
  EXPECT_EQ(H.ResponseRangeEnd(), "199");
  EXPECT_TRUE(H.ContentRangeBegin.empty());
  EXPECT_TRUE(H.ContentRangeEnd.empty());
  EXPECT_EQ(H.AcceptRanges(), "bytes");
  EXPECT_EQ(H.ContentType(), "text/html");
  EXPECT_EQ(H.ContentLength(), 5);
  EXPECT_EQ(H.AuthChallenges(), std::vector<std::string>{"Basic realm=\"r\""});
  EXPECT_EQ(Cookies, (std::vector<std::string>{"s=1; path=/", "t=2"}));
  EXPECT_EQ(HeaderData, 8);
  EXPECT_EQ(H.DocumentName(), "setup.htm");  // an HTML answer for an .exe
}

TEST(HttpResponse, ContentLengthEndsTheBodyWithoutWaitingForTheClose) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.PeerCloses = false;
  H.Responses = {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcdEXTRA"};
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "abcd");
  EXPECT_EQ(H.OurCloses, 1);
}

TEST(HttpResponse, ContentLengthZeroEndsAtTheEmptyLine) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.PeerCloses = false;
  H.Responses = {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"};
  int Done = 0;
  H.OnRequestDone = [&](THttpCli&, THttpRequest Rq, uint16_t E) {
    EXPECT_EQ(Rq, hrGet);
    EXPECT_EQ(E, 0);
    ++Done;
  };
  H.Get();
  EXPECT_EQ(H.State(), hsReady);
  EXPECT_EQ(Done, 1);
}

TEST(HttpResponse, HeadEndsAtTheHeader) {
  TFakeHttpCli H;
  H.URL = "http://h.example/big";
  H.PeerCloses = false;
  H.Responses = {"HTTP/1.0 200 OK\r\nContent-Length: 12345\r\n\r\n"};
  H.Head();
  EXPECT_EQ(H.Requests[0].substr(0, 20), "HEAD /big HTTP/1.0\r\n");
  EXPECT_EQ(H.ContentLength(), 12345);
}

TEST(HttpResponse, ErrorStatusRaisesWithReasonAndStopsReading) {
  TFakeHttpCli H;
  H.URL = "http://h.example/missing";
  H.ChunkSize = 30;
  H.Responses = {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n" +
                 std::string(5000, 'x')};
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"Not Found", 404}));
  EXPECT_EQ(H.StatusCode(), 404);
  EXPECT_LT(Doc.Size(), 30);
}

TEST(HttpResponse, HeaderlessHtmlIsTheBodyLineEndsIncluded) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  const std::string Page = "<html>\r\n<body>hi</body>\n</html>\r\n";
  H.Responses = {Page};
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), Page);
  EXPECT_EQ(H.ContentType(), "text/html");
  EXPECT_EQ(H.StatusCode(), 0);
}

struct TBadCase {
  const char* Name;
  std::string Response;
  std::string Message;
  int Code;
};
void PrintTo(const TBadCase& C, std::ostream* Os) { *Os << C.Name; }
class HttpBadResponseTest : public ::testing::TestWithParam<TBadCase> {};

TEST_P(HttpBadResponseTest, AbortsAndGetRaises) {
  const TBadCase& C = GetParam();
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.PeerCloses = false;  // the abort itself must end the request
  H.ChunkSize = 4096;
  H.Responses = {C.Response};
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{C.Message, C.Code}));
  EXPECT_EQ(H.State(), hsReady);
  EXPECT_EQ(H.OurCloses, 1);
}

std::string ManyLines(int N) {
  std::string S = "HTTP/1.0 200 OK\r\n";
  for (int I = 0; I < N; ++I) S += "X: y\r\n";
  return S;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpBadResponseTest,
    ::testing::Values(
        TBadCase{"LongLine", "HTTP/1.0 200 OK\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
                 "HTTP line too long", 4},
        TBadCase{"LineFillsBuffer", std::string(8192, 'a'), "HTTP line too long", 4},
        TBadCase{"NulInHeader", "HTTP/1.0 200 OK\r\nX: \0"s + std::string(9000, '\n'),
                 "HTTP header contains a NUL byte", 404},
        // Raised at once: the peer keeps the connection open and sends no more.
        TBadCase{"NulInStatusLine", "HTTP/1.0 200\0 OK\r\n"s, "HTTP header contains a NUL byte",
                 404},
        TBadCase{"TooManyLines", ManyLines(1000), "HTTP line too long", 4},
        TBadCase{"TooManyBytes",
                 ManyLines(0) + std::string(300, 'h').append("\r\n") +
                     [] {
                       std::string S;
                       for (int I = 0; I < 900; ++I) S += "X: " + std::string(400, 'z') + "\r\n";
                       return S;
                     }(),
                 "HTTP line too long", 4},
        TBadCase{"StatusNotANumber", "HTTP/1.0 2x0 OK\r\n\r\n",
                 "'2x0' is not a valid integer value", 404},
        TBadCase{"StatusMissing", "HTTP/1.0\r\n\r\n", "'' is not a valid integer value", 404},
        TBadCase{"LengthNotANumber", "HTTP/1.0 200 OK\r\nContent-Length: ten\r\n\r\n",
                 "'ten' is not a valid integer value", 404}));

TEST(HttpResponse, ThousandHeaderLinesAreStillFine) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.Responses = {ManyLines(999) + "\r\nbody"};  // the status line and 999 more
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "body");
}

TEST(HttpResponse, StreamChangedInDocBeginGetsTheWholeBody) {
  // The header ends exactly at a read boundary, so the body is read in
  // reads of its own, the way a memory stream is filled directly.
  const std::string Header = "HTTP/1.0 200 OK\r\n\r\n";
  const std::string Body(100000, 'b');
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.ChunkSize = Header.size();
  H.Responses = {Header + Body};
  TMemoryStream First, Second;
  H.ReceiveStream = &First;
  H.OnDocBegin = [&](THttpCli& C) { C.ReceiveStream = &Second; };
  H.Get();
  EXPECT_EQ(First.Size(), 0);
  EXPECT_EQ(Second.Size(), static_cast<int64_t>(Body.size()));
  EXPECT_TRUE(Second.DataString() == Body);  // no megabyte of output on failure
}

TEST(HttpResponse, FailingStreamWriteAbortsTheRequest) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.PeerCloses = false;
  H.ChunkSize = 100;
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n" + std::string(1000, 'd')};
  TMemoryStream Doc(250);
  H.ReceiveStream = &Doc;
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"Stream write error", 404}));
  EXPECT_LE(Doc.Size(), 250);
}

TEST(HttpResponse, HandlerExceptionEndsTheRequestWithItsMessage) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.PeerCloses = false;
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\nsome body"};
  H.OnDocData = [](THttpCli&, const void*, int32_t) { throw std::runtime_error("disk full"); };
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"disk full", 404}));
}

TEST(HttpRequest, UnknownHostRaisesCantResolve) {
  TFakeHttpCli H;
  H.URL = "http://nowhere.invalid/";
  H.LookupError = 11001;
  EXPECT_EQ(GetResult(H),
            (std::pair<std::string, int>{"can't resolve hostname to IP address", 404}));
  EXPECT_EQ(H.RequestDoneError(), 11001);
  EXPECT_EQ(H.Connections, 0);
}

TEST(HttpResponse, CloseWithoutAnyStatusLineRaises) {
  for (const char* Answer : {"", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\n"}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/";
    H.Responses = {Answer};
    EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{
                                *Answer == 'H' ? "HTTP connection closed before end of document"
                                               : "HTTP connection closed without response",
                                404}))
        << Answer;
  }
}

TEST(HttpResponse, FirstLineThatIsNoStatusLineRaisesAtOnce) {
  for (const char* Answer : {"garbage\r\nmore garbage\r\n", "\r\n", "garbage here\r\n\r\nbody",
                             "HTTP/1.2 500 Internal\r\n\r\nbody", "HTTP/2 200\r\n\r\nbody",
                             "HTTP/1.10 200 OK\r\n\r\n", "http/1.0 200 OK\r\n\r\nbody"}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/";
    H.PeerCloses = false;  // the client itself ends it
    H.Responses = {Answer};
    TMemoryStream Doc;
    H.ReceiveStream = &Doc;
    EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"HTTP unsupported response", 404}))
        << Answer;
    EXPECT_EQ(Doc.Size(), 0) << Answer;
  }
  // Both versions, with or without a reason phrase, and the header-less page.
  for (const char* Answer :
       {"HTTP/1.1 200 OK\r\n\r\nok", "HTTP/1.0 200\r\n\r\nok", "<html>ok</html>\r\n"}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/";
    H.Responses = {Answer};
    EXPECT_EQ(GetResult(H).first, "") << Answer;
  }
}

TEST(HttpResponse, ResetBeforeTheEndRaisesTheSocketError) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.CloseError = 10054;
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\npartial"};
  EXPECT_EQ(GetResult(H),
            (std::pair<std::string, int>{"Connection reset by peer (Error #10054)", 404}));
  EXPECT_EQ(H.RequestDoneError(), 10054);
}

TEST(HttpResponse, DocumentShorterThanItsLengthRaises) {
  for (const char* Status : {"200 OK", "304 Not Modified"}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/";
    H.Responses = {std::string("HTTP/1.0 ") + Status + "\r\nContent-Length: 10\r\n\r\nshort"};
    const auto R = GetResult(H);
    if (Status[0] == '2')
      EXPECT_EQ(
          R, (std::pair<std::string, int>{"HTTP connection closed before end of document", 404}));
    else
      EXPECT_EQ(R.first, "");
  }
}

TEST(HttpResponse, CloseAfterTheAnnouncedLengthIsNoError) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.CloseError = 10054;
  H.Responses = {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc"};
  EXPECT_EQ(GetResult(H).first, "");
}

TEST(HttpRequest, BusyAndNothingToPost) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  EXPECT_THROW(H.PostASync(), EHttpException);
  try {
    H.Post();
  } catch (const EHttpException& E) {
    EXPECT_STREQ(E.what(), "HTTP component has nothing to post");
    EXPECT_EQ(E.ErrorCode, 2);
  }
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\n"};
  H.PeerCloses = false;
  std::pair<std::string, int> Inner;
  H.OnHeaderEnd = [&](THttpCli& C) { Inner = GetResult(C); };
  H.GetASync();
  EXPECT_EQ(Inner, (std::pair<std::string, int>{"HTTP component is busy", 1}));
}

// ---- relocations -----------------------------------------------------------

TEST(HttpRelocation, PathOnTheSameServerPostBecomesGet) {
  TFakeHttpCli H;
  H.URL = "http://h.example:8080/form";
  TStringStream Body("a=b");
  H.PostStream = &Body;
  H.Responses = {"HTTP/1.0 302 Found\r\nLocation: /done?ok\r\nContent-Length: 0\r\n\r\n",
                 "HTTP/1.0 200 OK\r\n\r\nthanks"};
  int Changes = 0;
  H.OnLocationChange = [&](THttpCli&) { ++Changes; };
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Post();
  EXPECT_EQ(Changes, 1);
  EXPECT_EQ(H.Targets, (std::vector<std::string>{"h.example:8080", "h.example:8080"}));
  EXPECT_EQ(H.Requests[1].substr(0, 25), "GET /done?ok HTTP/1.0\r\nAc");
  EXPECT_EQ(H.Location(), "http://h.example:8080/done?ok");
  EXPECT_EQ(Doc.DataString(), "thanks");
  EXPECT_EQ(H.StatusCode(), 200);
  // The 302's length does not cut the next document.
  EXPECT_EQ(H.ContentLength(), -1);
}

struct TRelocCase {
  const char* Proxy;
  const char* Value;
  const char* Target;       // HostName:Port of the second connection
  const char* RequestLine;  // of the second request
  const char* HostLine;
  const char* Location;
};
void PrintTo(const TRelocCase& C, std::ostream* Os) {
  *Os << C.Value << " via " << (*C.Proxy ? C.Proxy : "-");
}
class HttpRelocationTest : public ::testing::TestWithParam<TRelocCase> {};

TEST_P(HttpRelocationTest, NextLegGoesWhereTheLocationSays) {
  const TRelocCase& C = GetParam();
  TFakeHttpCli H;
  H.URL = "http://h.example:81/a/b/page.html";
  H.Proxy = C.Proxy;
  H.Responses = {std::string("HTTP/1.0 301 Moved\r\nLocation: ") + C.Value + "\r\n\r\n",
                 "HTTP/1.0 200 OK\r\n\r\n"};
  H.Get();
  ASSERT_EQ(H.Targets.size(), 2u);
  EXPECT_EQ(H.Targets[1], C.Target);
  const std::string& R = H.Requests[1];
  EXPECT_EQ(R.substr(0, R.find("\r\n")), C.RequestLine);
  EXPECT_NE(R.find(std::string("\r\nHost: ") + C.HostLine + "\r\n"), std::string::npos) << R;
  EXPECT_EQ(H.Location(), C.Location);
}

INSTANTIATE_TEST_SUITE_P(
    Values, HttpRelocationTest,
    ::testing::Values(
        TRelocCase{"", "/new", "h.example:81", "GET /new HTTP/1.0", "h.example",
                   "http://h.example:81/new"},
        TRelocCase{"", "http://o.example/x", "o.example:80", "GET /x HTTP/1.0", "o.example",
                   "http://o.example/x"},
        TRelocCase{"", "http://o.example:9/", "o.example:9", "GET / HTTP/1.0", "o.example",
                   "http://o.example:9/"},
        TRelocCase{"", "http://o.example", "o.example:80", "GET / HTTP/1.0", "o.example",
                   "http://o.example"},
        TRelocCase{"", "http://o.example?q", "o.example:80", "GET /?q HTTP/1.0", "o.example",
                   "http://o.example?q"},
        TRelocCase{"", "./c.html", "h.example:81", "GET /a/b/c.html HTTP/1.0", "h.example",
                   "http://h.example:81/a/b/c.html"},
        TRelocCase{"", "../c.html", "h.example:81", "GET /a/c.html HTTP/1.0", "h.example",
                   "http://h.example:81/a/c.html"},
        TRelocCase{"", "other.html", "h.example:81", "GET http://h.example:81/other.html HTTP/1.0",
                   "h.example", "http://h.example:81/other.html"},
        TRelocCase{"p.example:3128", "/new", "p.example:3128",
                   "GET http://h.example:81/new HTTP/1.0", "h.example", "http://h.example:81/new"},
        TRelocCase{"p.example:3128", "http://o.example:9/y", "p.example:3128",
                   "GET http://o.example:9/y HTTP/1.0", "o.example", "http://o.example:9/y"},
        TRelocCase{"p.example:3128", "../z", "p.example:3128",
                   "GET http://h.example:81/a/z HTTP/1.0", "h.example",
                   "http://h.example:81/a/z"}));

TEST(HttpRelocation, FiveAreFollowedTheSixthRaises) {
  for (int Hops : {5, 6}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/0";
    for (int I = 1; I <= Hops; ++I)
      H.Responses.push_back("HTTP/1.0 307 Again\r\nLocation: /" + std::to_string(I) + "\r\n\r\n");
    H.Responses.push_back("HTTP/1.0 200 OK\r\n\r\nend");
    const auto R = GetResult(H);
    if (Hops == 5) {
      EXPECT_EQ(R.first, "");
      EXPECT_EQ(H.Connections, 6);
    } else {
      EXPECT_EQ(R, (std::pair<std::string, int>{"HTTP too many relocations", 307}));
      EXPECT_EQ(H.Connections, 6);
    }
  }
}

TEST(HttpRelocation, ServerClosingInsideTheHeaderStillRelocates) {
  TFakeHttpCli H;
  H.URL = "http://h.example/";
  H.Responses = {"HTTP/1.0 302 Found\r\nLocation: /there\r\n", "HTTP/1.0 200 OK\r\n\r\nhere"};
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "here");
}

// Every event and state change of one request, in the order they come.
std::vector<std::string> TraceRequest(TFakeHttpCli& H) {
  std::vector<std::string> T;
  H.OnStateChange = [&](THttpCli& C) { T.push_back("state " + std::to_string(C.State())); };
  H.OnSessionConnected = [&](THttpCli&) { T.push_back("connected"); };
  H.OnRequestHeaderBegin = [&](THttpCli&) { T.push_back("reqbegin"); };
  H.OnCommand = [&](THttpCli&, std::string& S) { T.push_back("cmd " + S); };
  H.OnRequestHeaderEnd = [&](THttpCli&) { T.push_back("reqend"); };
  H.OnHeaderBegin = [&](THttpCli&) { T.push_back("hdrbegin"); };
  H.OnHeaderData = [&](THttpCli& C) { T.push_back("hdr " + C.ReceivedHeader().back()); };
  H.OnHeaderEnd = [&](THttpCli&) { T.push_back("hdrend"); };
  H.OnDocBegin = [&](THttpCli&) { T.push_back("docbegin"); };
  H.OnDocData = [&](THttpCli&, const void*, int32_t Len) {
    T.push_back("data " + std::to_string(Len));
  };
  H.OnDocEnd = [&](THttpCli&) { T.push_back("docend"); };
  H.OnLocationChange = [&](THttpCli& C) { T.push_back("location " + C.Location()); };
  H.OnRequestDone = [&](THttpCli&, THttpRequest Rq, uint16_t E) {
    T.push_back("done " + std::to_string(Rq) + " " + std::to_string(E));
  };
  H.Get();
  return T;
}

TEST(HttpEvents, OneGetInOrder) {
  TFakeHttpCli H;
  H.URL = "http://h.example/doc";
  H.Accept.clear();
  H.Responses = {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nbody"};
  EXPECT_EQ(TraceRequest(H), (std::vector<std::string>{"state 1",
                                                       "state 3",
                                                       "state 4",
                                                       "state 2",
                                                       "connected",
                                                       "state 5",
                                                       "reqbegin",
                                                       "cmd GET /doc HTTP/1.0",
                                                       "cmd User-Agent: Mozilla/3.0 (compatible)",
                                                       "cmd Host: h.example",
                                                       "reqend",
                                                       "cmd ",
                                                       "hdrbegin",
                                                       "hdr HTTP/1.0 200 OK",
                                                       "hdr Content-Type: text/plain",
                                                       "state 6",
                                                       "hdrend",
                                                       "docbegin",
                                                       "data 4",
                                                       "docend",
                                                       "state 0",
                                                       "done 1 0"}));
}

TEST(HttpEvents, RelocationStartsAgainWithoutPassingReady) {
  TFakeHttpCli H;
  H.URL = "http://h.example/a";
  H.Accept.clear();
  H.Agent.clear();
  H.Responses = {"HTTP/1.0 302 Found\r\nLocation: /b\r\nContent-Length: 0\r\n\r\n",
                 "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"};
  EXPECT_EQ(TraceRequest(H), (std::vector<std::string>{"state 1",
                                                       "state 3",
                                                       "state 4",
                                                       "state 2",
                                                       "connected",
                                                       "state 5",
                                                       "reqbegin",
                                                       "cmd GET /a HTTP/1.0",
                                                       "cmd Host: h.example",
                                                       "reqend",
                                                       "cmd ",
                                                       "hdrbegin",
                                                       "hdr HTTP/1.0 302 Found",
                                                       "hdr Location: /b",
                                                       "hdr Content-Length: 0",
                                                       "hdrend",
                                                       "location http://h.example/b",
                                                       "state 3",
                                                       "state 4",
                                                       "state 2",
                                                       "connected",
                                                       "state 5",
                                                       "reqbegin",
                                                       "cmd GET /b HTTP/1.0",
                                                       "cmd Host: h.example",
                                                       "reqend",
                                                       "cmd ",
                                                       "hdrbegin",
                                                       "hdr HTTP/1.0 200 OK",
                                                       "hdr Content-Length: 2",
                                                       "state 6",
                                                       "hdrend",
                                                       "docbegin",
                                                       "data 2",
                                                       "docend",
                                                       "state 0",
                                                       "done 1 0"}));
  EXPECT_EQ(H.Location(), "http://h.example/b");
}

}  // namespace
}  // namespace chronark

namespace chronark {
namespace {

TEST(HttpRequestBytes, FragmentIsNeverSent) {
  TFakeHttpCli H;
  H.URL = "http://h.example/doc?q=1#part";
  H.Accept.clear();
  H.Agent.clear();
  H.Responses = {"HTTP/1.0 302 Found\r\nLocation: /b#x\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nok"};
  H.Get();
  ASSERT_EQ(H.Requests.size(), 2u);
  EXPECT_EQ(H.Requests[0], "GET /doc?q=1 HTTP/1.0\r\nHost: h.example\r\n\r\n");
  EXPECT_EQ(H.Requests[1], "GET /b HTTP/1.0\r\nHost: h.example\r\n\r\n");
}

TEST(HttpResponse, EmptyLocationAndNegativeLengthRaise) {
  const std::pair<const char*, const char*> Cases[] = {
      {"HTTP/1.0 302 Found\r\nLocation:\r\n\r\n", "HTTP relocation without location"},
      {"HTTP/1.0 302 Found\r\nLocation:   \r\n\r\n", "HTTP relocation without location"},
      {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbody", "HTTP invalid Content-Length"}};
  for (const auto& [Answer, Message] : Cases) {
    TFakeHttpCli H;
    H.URL = "http://h.example/";
    H.Responses = {Answer, "HTTP/1.0 200 OK\r\n\r\nsecond"};
    TMemoryStream Doc;
    H.ReceiveStream = &Doc;
    EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{Message, 404})) << Answer;
    EXPECT_EQ(H.Connections, 1) << Answer;
    EXPECT_EQ(Doc.Size(), 0) << Answer;
  }
}

TEST(HttpRequest, OtherProtocolsAreRefusedInTheUrlAndInARelocation) {
  for (const char* Url :
       {"ftp://h.example/x", "file:///etc/passwd", "mailto:joe@h.example", "FTP://h.example/x"}) {
    TFakeHttpCli H;
    H.URL = Url;
    H.Responses = {"HTTP/1.0 200 OK\r\n\r\nok"};
    EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"HTTP unsupported protocol", 404})) << Url;
    EXPECT_EQ(H.Connections, 0) << Url;
    EXPECT_EQ(H.State(), hsReady);
  }
  for (const char* Location : {"ftp://h.example/x", "file:///etc/passwd", "gopher://g/"}) {
    TFakeHttpCli H;
    H.URL = "http://h.example/";
    H.Responses = {std::string("HTTP/1.0 302 Found\r\nLocation: ") + Location + "\r\n\r\n",
                   "HTTP/1.0 200 OK\r\n\r\nok"};
    EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"HTTP unsupported protocol", 404}))
        << Location;
    EXPECT_EQ(H.Connections, 1) << Location;
  }
  // Plain and named http stay what they were.
  for (const char* Url : {"h.example/x", "HTTP://h.example/x", "https://h.example/x"}) {
    TFakeHttpCli H;
    H.URL = Url;
    H.Responses = {"HTTP/1.0 200 OK\r\n\r\nok"};
    EXPECT_EQ(GetResult(H).first, "") << Url;
  }
}

}  // namespace
}  // namespace chronark

namespace chronark {
namespace {

TEST(HttpRequestBytes, ARangeIsSentOnlyWhenTheCallerSetsIt) {
  TFakeHttpCli H;
  H.URL = "http://h.example/a";
  H.Responses = {"HTTP/1.0 302 Found\r\nLocation: /b\r\nContent-Range: bytes 0-9/100\r\n\r\n",
                 "HTTP/1.0 206 Partial\r\nContent-Range: bytes 5-6/100\r\n\r\nxy",
                 "HTTP/1.0 200 OK\r\n\r\nwhole", "HTTP/1.0 206 Partial\r\n\r\nab"};
  H.ContentRangeBegin = "5";
  H.ContentRangeEnd = "6";
  H.Get();
  H.Get();
  H.ContentRangeBegin = "5";
  H.ContentRangeEnd = "6";
  H.Get();
  ASSERT_EQ(H.Requests.size(), 4u);
  EXPECT_NE(H.Requests[0].find("\r\nRange: bytes=5-6\r\n"), std::string::npos);
  EXPECT_EQ(H.Requests[1].find("Range:"), std::string::npos);  // the relocation's leg
  EXPECT_EQ(H.Requests[2].find("Range:"), std::string::npos);  // the next request
  EXPECT_NE(H.Requests[3].find("\r\nRange: bytes=5-6\r\n"), std::string::npos);
  EXPECT_EQ(H.ResponseRangeBegin(), "");
}

}  // namespace
}  // namespace chronark

namespace chronark {
namespace {

bool SendsAuthorization(const std::string& Request) {
  return Request.find("\r\nAuthorization: ") != std::string::npos;
}

TEST(HttpCredentials, GoOnlyToTheHostAndPortTheyCameWith) {
  struct TCase {
    const char* Location;
    bool Kept;
  };
  for (const TCase& C :
       {TCase{"/b", true}, TCase{"http://H.EXAMPLE/b", true}, TCase{"http://h.example:80/b", true},
        TCase{"http://other.example/b", false}, TCase{"http://h.example:8080/b", false},
        TCase{"other.example/b", false}}) {
    TFakeHttpCli H;
    H.URL = "http://joe:pw@h.example/a";
    H.Responses = {std::string("HTTP/1.0 302 Found\r\nLocation: ") + C.Location + "\r\n\r\n",
                   "HTTP/1.0 302 Found\r\nLocation: http://h.example/c\r\n\r\n",
                   "HTTP/1.0 200 OK\r\n\r\nok"};
    H.Get();
    ASSERT_EQ(H.Requests.size(), 3u) << C.Location;
    EXPECT_TRUE(SendsAuthorization(H.Requests[0])) << C.Location;
    EXPECT_EQ(SendsAuthorization(H.Requests[1]), C.Kept) << C.Location;
    // Once left, the host does not get them back within the request.
    EXPECT_EQ(SendsAuthorization(H.Requests[2]), C.Kept) << C.Location;
  }
}

TEST(HttpCredentials, UrlCredentialsAreNotCarriedIntoTheNextRequest) {
  TFakeHttpCli H;
  H.URL = "http://joe:pw@h.example/a";
  H.Responses = {"HTTP/1.0 200 OK\r\n\r\nok", "HTTP/1.0 200 OK\r\n\r\nok",
                 "HTTP/1.0 200 OK\r\n\r\nok"};
  H.Get();
  EXPECT_TRUE(H.Username.empty());
  EXPECT_TRUE(H.Password.empty());
  H.URL = "http://h.example/b";
  H.Get();
  // The caller's own credentials go to the URL's host.
  H.Username = "ann";
  H.Password = "x";
  H.Get();
  ASSERT_EQ(H.Requests.size(), 3u);
  EXPECT_NE(H.Requests[0].find("Authorization: Basic " + EncodeBase64("joe:pw")),
            std::string::npos);
  EXPECT_FALSE(SendsAuthorization(H.Requests[1]));
  EXPECT_NE(H.Requests[2].find("Authorization: Basic " + EncodeBase64("ann:x")), std::string::npos);
}

}  // namespace
}  // namespace chronark
