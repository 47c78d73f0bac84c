/*
 * Decides whether a resource filter applies to a request. filter_matches compares the context and
 * strips the fragment, then wildcard_matches splits the filter into tokens, so escaped characters
 * are already plain literals when matching starts.
 */
#include "uri_filter.hpp"

#include <cstddef>
#include <vector>

namespace plexora::testing::webview2 {

namespace {

struct Token {
    enum class Kind { literal, any_run, any_one } kind;
    wchar_t character;
};

std::vector<Token> tokens_of(std::wstring_view filter) {
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < filter.size(); ++i) {
        const wchar_t c = filter[i];
        // A backslash at the end, or before any other character, stands for itself.
        if (c == L'\\' && i + 1 < filter.size() && (filter[i + 1] == L'*' || filter[i + 1] == L'?'))
            tokens.push_back({Token::Kind::literal, filter[++i]});
        else if (c == L'*')
            tokens.push_back({Token::Kind::any_run, c});
        else if (c == L'?')
            tokens.push_back({Token::Kind::any_one, c});
        else
            tokens.push_back({Token::Kind::literal, c});
    }
    return tokens;
}

}  // namespace

bool wildcard_matches(std::wstring_view filter, std::wstring_view uri) {
    if (filter.empty()) return false;
    const std::vector<Token> tokens = tokens_of(filter);
    // Greedy matching with one step back to the last "*": linear in practice,
    // never exponential.
    std::size_t t = 0, u = 0;
    // The token count means "no star yet". A star first takes nothing, and each mismatch gives it
    // one more character: "*b" on "ab" fails at a, the star takes a, then b matches.
    std::size_t star = tokens.size(), star_u = 0;
    while (u < uri.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::any_run) {
            star = t++;
            star_u = u;
        } else if (t < tokens.size() &&
                   (tokens[t].kind == Token::Kind::any_one || tokens[t].character == uri[u])) {
            ++t;
            ++u;
        } else if (star != tokens.size()) {
            t = star + 1;
            u = ++star_u;
        } else {
            return false;
        }
    }
    while (t < tokens.size() && tokens[t].kind == Token::Kind::any_run) ++t;
    // Leftover tokens mean no match: "ab?" does not match "ab".
    return t == tokens.size();
}

bool filter_matches(std::wstring_view filter_uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT filter_context,
                    std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    const bool context_matches = filter_context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter_context == context;
    return context_matches && wildcard_matches(filter_uri, without_fragment(uri));
}

// Without a "#", find returns npos and the whole view comes back. The result points into the
// caller's text.
std::wstring_view without_fragment(std::wstring_view uri) { return uri.substr(0, uri.find(L'#')); }

}  // namespace plexora::testing::webview2
