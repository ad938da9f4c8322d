#include "web_request.h"

#include <algorithm>
#include <iterator>

namespace {

// Sent with every answer: the face is read-only and its page loads nothing
// from elsewhere, so everything else is forbidden.
void AddCommonHeaders(http::fields& fields) {
    fields.set("X-Content-Type-Options", "nosniff");
    fields.set("Referrer-Policy", "no-referrer");
    fields.set("X-Frame-Options", "DENY");
    fields.set("Content-Security-Policy",
               "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
               "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

template <class TResponse> TResponse Answer(const TWebRequest& request, http::status status) {
    TResponse response{status, request.version()};
    AddCommonHeaders(response.base());
    response.keep_alive(request.keep_alive());
    return response;
}

const char* RefusalText(int status) {
    switch (status) {
    case 400:
        return "Bad request.\n";
    case 403:
        return "This host name is not served here.\n";
    case 404:
        return "Not found.\n";
    case 405:
        return "Only GET and HEAD are served.\n";
    case 413:
        return "A GET or HEAD request takes no body.\n";
    case 414:
        return "The request line is too long.\n";
    case 431:
        return "The request's header is too large.\n";
    case 503:
        return "Too many live clients.\n";
    }
    return "Refused.\n";
}

} // namespace

void LimitParser(TRequestParser& parser) {
    parser.header_limit(static_cast<std::uint32_t>(WebLimits::MaxHead));
    parser.eager(false);
}

int ReadFailureStatus(const boost::system::error_code& error, const TRequestParser& parser) {
    if (error == http::error::header_limit || error == http::error::buffer_overflow) {
        // The parser takes the request line as soon as it has ended.
        const TWebRequest& request = parser.get();
        return OversizedHeadStatus(
            request.target().empty()
                ? 0
                : RequestLineLength(request.method_string(), request.target()));
    }
    // A request that does not parse; a connection that ended or broke, or
    // timed out, is closed without a word.
    if (error.category() == http::make_error_code(http::error::bad_method).category() &&
        error != http::error::end_of_stream && error != http::error::partial_message)
        return 400;
    return 0;
}

THeadVerdict JudgeHead(const TRequestParser& parser, const THostRule& hosts) {
    const TWebRequest& request = parser.get();
    TRequestHead head;
    head.Method = request.method_string();
    head.Target = request.target();
    head.FieldCount = static_cast<std::size_t>(std::distance(request.begin(), request.end()));
    head.BodyFollows = !parser.is_done();
    if (const int status = HeadLimitStatus(head))
        return {status, false};
    const bool keepAlive = request.keep_alive() && !head.BodyFollows;
    if (!hosts.Serves(request[http::field::host]))
        return {403, keepAlive};
    return {0, keepAlive};
}

TRouting RouteOf(const TWebRequest& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head)
        return {TRoute::MethodRefused};
    std::string_view path = request.target();
    path = path.substr(0, path.find('?'));
    if (path == "/api/status")
        return {TRoute::Status};
    if (path == "/api/devices")
        return {TRoute::Devices};
    if (path == "/api/events")
        return {TRoute::Events};
    if (path == "/metrics")
        return {TRoute::Metrics};
    const std::vector<TWebAsset>& assets = WebAssets();
    const auto asset = std::find_if(assets.begin(), assets.end(),
                                    [path](const TWebAsset& each) { return each.Path == path; });
    if (asset != assets.end())
        return {TRoute::Asset, &*asset};
    return {TRoute::NotFound};
}

TTextResponse TextResponse(const TWebRequest& request, http::status status, std::string body,
                           std::string_view type) {
    auto response = Answer<TTextResponse>(request, status);
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

TTextResponse Refusal(const TWebRequest& request, int status) {
    auto response =
        TextResponse(request, static_cast<http::status>(status), RefusalText(status), "text/plain");
    if (status == 405)
        response.set(http::field::allow, "GET, HEAD");
    if (status == 503)
        response.set(http::field::retry_after, "5");
    return response;
}

TAssetResponse AssetResponse(const TWebRequest& request, const TWebAsset& asset) {
    auto response = Answer<TAssetResponse>(request, http::status::ok);
    response.set(http::field::content_type, asset.Type);
    response.set(http::field::cache_control, "no-cache");
    response.body() = {reinterpret_cast<const char*>(asset.Data), asset.Size};
    response.prepare_payload();
    return response;
}

TStreamResponse StreamHead(const TWebRequest& request, std::string_view type) {
    auto response = Answer<TStreamResponse>(request, http::status::ok);
    response.set(http::field::content_type, type);
    response.set(http::field::cache_control, "no-store");
    if (request.version() >= 11)
        response.chunked(true);
    else
        response.keep_alive(false); // the end of the body is the end of the connection
    return response;
}

std::vector<int> AnswerStatuses(std::string_view received, const THostRule& hosts) {
    std::vector<int> statuses;
    while (!received.empty()) {
        TRequestParser parser;
        LimitParser(parser);
        boost::system::error_code error;
        const std::size_t used =
            parser.put(boost::asio::buffer(received.data(), received.size()), error);
        if (error == http::error::need_more)
            return statuses;
        if (error) {
            if (const int status = ReadFailureStatus(error, parser))
                statuses.push_back(Refusal(parser.get(), status).result_int());
            return statuses;
        }
        received.remove_prefix(used);
        const TWebRequest& request = parser.get();
        const THeadVerdict verdict = JudgeHead(parser, hosts);
        if (verdict.Refusal != 0) {
            statuses.push_back(Refusal(request, verdict.Refusal).result_int());
        } else {
            const TRouting routing = RouteOf(request);
            switch (routing.Route) {
            case TRoute::MethodRefused:
                statuses.push_back(Refusal(request, 405).result_int());
                break;
            case TRoute::NotFound:
                statuses.push_back(Refusal(request, 404).result_int());
                break;
            case TRoute::Asset:
                statuses.push_back(AssetResponse(request, *routing.Asset).result_int());
                break;
            case TRoute::Events:
                statuses.push_back(200);
                return statuses;
            case TRoute::Status:
            case TRoute::Devices:
            case TRoute::Metrics:
                statuses.push_back(200);
                break;
            }
        }
        if (!verdict.KeepAlive)
            return statuses;
    }
    return statuses;
}
