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

namespace http = boost::beast::http;

using TWebRequest = http::request<http::empty_body>;
// A request's head only: a body is never read, since no path takes one.
using TRequestParser = http::request_parser<http::empty_body>;
using TTextResponse = http::response<http::string_body>;
using TAssetResponse = http::response<http::span_body<const char>>;
using TStreamResponse = http::response<http::empty_body>;

// A parser for the next request, with the face's limit on a head's size.
void LimitParser(TRequestParser& parser);

// The status refusing a head whose reading failed, from what was received;
// 0 when the connection just ended or broke and nothing is answered.
int ReadFailureStatus(const boost::system::error_code& error, std::string_view received);
// The status refusing a whole head that broke a limit, or 0.
int HeadLimitStatus(const TRequestParser& parser);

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
