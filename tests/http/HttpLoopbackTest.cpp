// THttpCli over real TWSocket connections to loopback servers of the test.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/http_server.h"
#include "support/loopback.h"
#include "net/HttpProt.h"
#include "net/Stream.h"
#include "platform/eventloop/EventLoop.h"

namespace chronark {
namespace {

using test::Response;
using test::TConn;
using test::THttpTestServer;

std::pair<std::string, int> GetResult(THttpCli& H) {
  try {
    H.Get();
  } catch (const EHttpException& E) {
    return {E.what(), E.ErrorCode};
  }
  return {"", 0};
}

std::string HeaderOf(const std::string& Request, const std::string& Name) {
  const size_t P = Request.find("\r\n" + Name + ": ");
  if (P == std::string::npos) return "<none>";
  const size_t B = P + Name.size() + 4;
  return Request.substr(B, Request.find("\r\n", B) - B);
}

TEST(HttpLoopback, UpdateCheckRequestBytesAndDocument) {
  THttpTestServer S([](TConn& C) { C.Send(Response(200, "[chronark]\r\nVersion=1.0\r\n")); });
  THttpCli H;
  H.URL = S.Url("/software/version.txt");
  H.Agent = "Online Relcheck";
  TMemoryStream Doc(1 << 20);
  H.ReceiveStream = &Doc;
  int Done = 0;
  H.OnRequestDone = [&](THttpCli&, THttpRequest, uint16_t E) {
    EXPECT_EQ(E, 0);
    ++Done;
  };
  H.Get();
  EXPECT_EQ(Doc.DataString(), "[chronark]\r\nVersion=1.0\r\n");
  EXPECT_EQ(Done, 1);
  EXPECT_EQ(H.StatusCode(), 200);
  ASSERT_EQ(S.Requests().size(), 1u);
  EXPECT_EQ(S.Requests()[0],
            "GET /software/version.txt HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, */*\r\n"
            "User-Agent: Online Relcheck\r\n"
            "Host: 127.0.0.1\r\n"
            "\r\n");
}

TEST(HttpLoopback, ManyRequestsInTurnOnOneComponent) {
  THttpTestServer S([](TConn& C) {
    const std::string Path = C.Request.substr(4, C.Request.find(' ', 4) - 4);
    C.Send(Response(200, "doc " + Path));
  });
  THttpCli H;
  for (int I = 0; I < 20; ++I) {
    TMemoryStream Doc;
    H.ReceiveStream = &Doc;
    H.URL = S.Url("/" + std::to_string(I));
    H.Get();
    EXPECT_EQ(Doc.DataString(), "doc /" + std::to_string(I));
  }
}

TEST(HttpLoopback, RelocationIsFollowedOnTheSameServer) {
  THttpTestServer S([](TConn& C) {
    if (C.Request.rfind("POST /form ", 0) == 0)
      C.Send("HTTP/1.0 302 Found\r\nLocation: /result\r\nContent-Length: 0\r\n\r\n");
    else
      C.Send(Response(200, "result"));
  });
  THttpCli H;
  H.URL = S.Url("/form");
  TStringStream Body("name=value");
  H.PostStream = &Body;
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  int Changes = 0;
  H.OnLocationChange = [&](THttpCli&) { ++Changes; };
  H.Post();
  EXPECT_EQ(Doc.DataString(), "result");
  EXPECT_EQ(Changes, 1);
  const auto R = S.Requests();
  ASSERT_EQ(R.size(), 2u);
  EXPECT_EQ(R[0].substr(R[0].find("\r\n\r\n") + 4), "name=value");
  EXPECT_EQ(HeaderOf(R[0], "Content-Length"), "10");
  EXPECT_EQ(R[1].rfind("GET /result HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(H.Location(), "http://127.0.0.1:" + std::to_string(S.Port()) + "/result");
}

TEST(HttpLoopback, LargePostGoesOutInChunks) {
  std::string Big(3 << 20, 'q');
  for (size_t I = 0; I < Big.size(); I += 1000) Big[I] = static_cast<char>('a' + I % 26);
  THttpTestServer S([&](TConn& C) {
    const std::string Body = C.Request.substr(C.Request.find("\r\n\r\n") + 4);
    C.Send(Response(200, Body == Big ? "all there" : "damaged"));
  });
  THttpCli H;
  H.URL = S.Url("/upload");
  TStringStream Post(Big);
  H.PostStream = &Post;
  int Chunks = 0;
  H.OnSendData = [&](THttpCli&, const void*, int32_t Len) {
    EXPECT_LE(Len, THttpCli::SndBufSize);
    ++Chunks;
  };
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Post();
  EXPECT_EQ(Doc.DataString(), "all there");
  EXPECT_EQ(H.SentBytes(), static_cast<int64_t>(Big.size()));
  EXPECT_GE(Chunks, static_cast<int>(Big.size() / THttpCli::SndBufSize));
}

TEST(HttpLoopback, EarlyRelocationOfAPostDropsTheRestOfItsBody) {
  // The server answers after the header, without reading the body.
  THttpTestServer S(
      [](TConn& C) {
        if (C.Request.rfind("POST", 0) == 0)
          C.Send("HTTP/1.0 302 Found\r\nLocation: /thanks\r\nContent-Length: 0\r\n\r\n");
        else
          C.Send(Response(200, "thanks"));
        C.Sleep(200);
      },
      false);
  THttpCli H;
  H.URL = S.Url("/upload");
  TStringStream Post(std::string(8 << 20, 'p'));
  H.PostStream = &Post;
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Post();
  EXPECT_EQ(Doc.DataString(), "thanks");
}

TEST(HttpLoopback, RelocationThroughAProxyKeepsThePortOfTheTarget) {
  // The "proxy" answers for far.example:8123 and relocates once.
  THttpTestServer Proxy([](TConn& C) {
    if (C.Request.rfind("GET http://far.example:8123/a HTTP/1.0\r\n", 0) == 0)
      C.Send("HTTP/1.0 301 Moved\r\nLocation: /b\r\n\r\n");
    else
      C.Send(Response(200, C.Request.substr(0, C.Request.find("\r\n"))));
  });
  THttpCli H;
  H.URL = "http://far.example:8123/a";
  H.Proxy = "127.0.0.1";
  H.ProxyPort = std::to_string(Proxy.Port());
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "GET http://far.example:8123/b HTTP/1.0");
  EXPECT_EQ(HeaderOf(Proxy.Requests().at(1), "Host"), "far.example");
}

TEST(HttpLoopback, HeadAsksForTheHeaderOnly) {
  THttpTestServer S([](TConn& C) {
    C.Send("HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n");
    C.WaitForClientClose();  // a HEAD answer has no body; the client must not wait for one
  });
  THttpCli H;
  H.URL = S.Url("/big");
  H.IdleTimeout = std::chrono::milliseconds(5000);
  H.Head();
  EXPECT_EQ(H.ContentLength(), 100000);
  EXPECT_EQ(S.Requests().at(0).rfind("HEAD /big HTTP/1.0\r\n", 0), 0u);
}

TEST(HttpLoopback, BasicAuthenticationFromTheUrl) {
  THttpTestServer S([](TConn& C) {
    if (HeaderOf(C.Request, "Authorization") == "Basic " + EncodeBase64("joe:s3cret"))
      C.Send(Response(200, "welcome"));
    else
      C.Send(Response(401, "no", "WWW-Authenticate: Basic realm=\"test\"\r\n"));
  });
  THttpCli H;
  H.URL = S.Url("/private");
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"Unauthorized", 401}));
  EXPECT_EQ(H.AuthChallenges(), std::vector<std::string>{"Basic realm=\"test\""});

  H.URL = "http://joe:s3cret@127.0.0.1:" + std::to_string(S.Port()) + "/private";
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "welcome");
  EXPECT_TRUE(H.Username.empty());  // the URL's credentials were that request's only
  EXPECT_EQ(HeaderOf(S.Requests().back(), "Host"), "127.0.0.1");
}

TEST(HttpLoopback, CookiesComeInAndGoOut) {
  THttpTestServer S([](TConn& C) {
    C.Send(Response(200, HeaderOf(C.Request, "Cookie"), "Set-Cookie: id=42; path=/\r\n"));
  });
  THttpCli H;
  H.URL = S.Url("/");
  std::string Got;
  H.OnCookie = [&](THttpCli&, const std::string& Data, bool&) { Got = Data; };
  H.Get();
  EXPECT_EQ(Got, "id=42; path=/");
  H.Cookie = Got.substr(0, Got.find(';'));
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "id=42");
}

TEST(HttpLoopback, RangeIsAskedAndTheAnswerIsTakenApart) {
  THttpTestServer S([](TConn& C) {
    EXPECT_EQ(HeaderOf(C.Request, "Range"), "bytes=2-4");
    C.Send(Response(206, "cde", "Content-Range: bytes 2-4/10\r\nAccept-Ranges: bytes\r\n"));
  });
  THttpCli H;
  H.URL = S.Url("/abc");
  H.ContentRangeBegin = "2";
  H.ContentRangeEnd = "4";
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "cde");
  EXPECT_EQ(H.ResponseRangeBegin(), "2");
  EXPECT_EQ(H.ResponseRangeEnd(), "4");
  EXPECT_EQ(H.AcceptRanges(), "bytes");
}

TEST(HttpLoopback, RefusedConnectionRaisesItsText) {
  THttpCli H;
  H.URL = "http://127.0.0.1:" + test::FreeLoopbackPort() + "/";
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"Connection refused (Error #10061)", 404}));
  EXPECT_EQ(H.RequestDoneError(), 10061);
  EXPECT_EQ(H.StatusCode(), 404);
}

TEST(HttpLoopback, PortThatIsNoNumberSaysWhy) {
  THttpCli H;
  H.URL = "http://127.0.0.1:abc/";
  const auto [Msg, Code] = GetResult(H);
  EXPECT_EQ(Msg.rfind("can't connect: ", 0), 0u) << Msg;
  EXPECT_NE(Msg.find("'abc'"), std::string::npos) << Msg;
  EXPECT_EQ(Code, 404);
  EXPECT_EQ(H.State(), hsReady);
}

TEST(HttpLoopback, EmptyUrlRaisesAndRequestDoneComesLater) {
  THttpCli H;
  int Done = 0;
  H.OnRequestDone = [&](THttpCli&, THttpRequest, uint16_t) { ++Done; };
  EXPECT_EQ(GetResult(H), (std::pair<std::string, int>{"DNS lookup: invalid host name.", 404}));
  EXPECT_EQ(Done, 0);
  TEventLoop::Current().ProcessMessages();
  EXPECT_EQ(Done, 1);
}

TEST(HttpLoopback, LocalhostIsLookedUp) {
  THttpTestServer S([](TConn& C) { C.Send(Response(200, "by name")); });
  THttpCli H;
  H.URL = "http://localhost:" + std::to_string(S.Port()) + "/";
  TMemoryStream Doc;
  H.ReceiveStream = &Doc;
  H.Get();
  EXPECT_EQ(Doc.DataString(), "by name");
  EXPECT_EQ(HeaderOf(S.Requests().at(0), "Host"), "localhost");
}

TEST(HttpLoopback, MultiThreadedGetOnAThreadOfItsOwn) {
  THttpTestServer S([](TConn& C) { C.Send(Response(200, "from a worker")); });
  std::string Got, Error;
  std::thread Worker([&] {
    try {
      THttpCli H;  // its socket and messages belong to this thread's queue
      H.SetMultiThreaded(true);
      H.URL = S.Url("/");
      TMemoryStream Doc;
      H.ReceiveStream = &Doc;
      H.Get();
      Got = Doc.DataString();
    } catch (const std::exception& E) {
      Error = E.what();
    }
  });
  Worker.join();
  EXPECT_EQ(Error, "");
  EXPECT_EQ(Got, "from a worker");
}

TEST(HttpLoopback, GetInsideAHandlerIsBusy) {
  THttpTestServer S([](TConn& C) { C.Send(Response(200, "x")); });
  THttpCli H;
  H.URL = S.Url("/");
  std::pair<std::string, int> Inner;
  H.OnDocData = [&](THttpCli& C, const void*, int32_t) { Inner = GetResult(C); };
  H.Get();
  EXPECT_EQ(Inner, (std::pair<std::string, int>{"HTTP component is busy", 1}));
}

}  // namespace
}  // namespace chronark
