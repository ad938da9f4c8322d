// One request of the web face, from its head to the answer, without a socket:
// the parser with the face's limits, the checks of a whole head, the route a
// request takes, and the answers that are whole texts. The connections in
// web_face.cpp and the fuzz target share it. Beast's headers are heavy: only
// the few files that handle requests include this one.
#pragma once

#include "web_assets.h"
#include "web_rules.h"

#include <boost/beast/http.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace http = boost::beast::http;

using TWebRequest = http::request<http::empty_body>;
// A request's head only: a body is never read, since no path takes one.
using TRequestParser = http::request_parser<http::empty_body>;
using TTextResponse = http::response<http::string_body>;
using TAssetResponse = http::response<http::span_body<const char>>;
using TStreamResponse = http::response<http::empty_body>;

// A parser for the next request, with the face's limit on a head's size.
void LimitParser(TRequestParser& parser);

// The status refusing a head whose reading failed, from what the parser
// made of it; 0 when the connection just ended or broke and nothing is answered.
int ReadFailureStatus(const boost::system::error_code& error, const TRequestParser& parser);
// What becomes of a whole head before the caller's own checks: the status
// that refuses it (0: none), and whether the connection goes on after the
// answer (never after a body, which is not read).
struct THeadVerdict {
    int Refusal = 0;
    bool KeepAlive = false;
};
THeadVerdict JudgeHead(const TRequestParser& parser, const THostRule& hosts);

enum class TRoute { Asset, Status, Devices, Metrics, Events, NotFound, MethodRefused };
struct TRouting {
    TRoute Route = TRoute::NotFound;
    const TWebAsset* Asset = nullptr;
};
// Where a request goes, by its method and path (the query is ignored).
TRouting RouteOf(const TWebRequest& request);

// An answer of the face with its usual headers.
TTextResponse TextResponse(const TWebRequest& request, http::status status, std::string body,
                           std::string_view type);
// The plain-text answer to a request refused with this status.
TTextResponse Refusal(const TWebRequest& request, int status);
TAssetResponse AssetResponse(const TWebRequest& request, const TWebAsset& asset);
// The head of an answer whose body follows in pieces (chunked from HTTP/1.1).
TStreamResponse StreamHead(const TWebRequest& request, std::string_view type);

// The statuses of the answers to what one connection received, in order, as
// the face gives them with no check of its own before routing; the answers
// made from the service count as 200. It ends where the connection would
// wait for more, end, or turn into a live stream.
std::vector<int> AnswerStatuses(std::string_view received, const THostRule& hosts);
