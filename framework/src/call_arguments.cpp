// A service call's arguments as the command reads them, parsed from the body the page sent.
#include "call_arguments.hpp"

#include <cstdint>
#include <vector>

namespace framework {
namespace {

// The arguments as JSON, building no array or object deeper than the limit.
class BoundedJsonBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  // The false turns off the base parser's exceptions, so a refused or broken document makes
  // sax_parse return false instead of throwing.
  explicit BoundedJsonBuilder(nlohmann::json& root) : json_sax_dom_parser(root, false) {}
  // Counts the opening before deciding; with a limit of 128, the 129th nested opening sets
  // too_deep_ and stops the parse.
  bool start_object(std::size_t elements) { return deeper() && json_sax_dom_parser::start_object(elements); }
  bool start_array(std::size_t elements) { return deeper() && json_sax_dom_parser::start_array(elements); }
  // The comma operator lowers the depth first and then returns the base parser's result.
  bool end_object() { return --depth_, json_sax_dom_parser::end_object(); }
  bool end_array() { return --depth_, json_sax_dom_parser::end_array(); }
  bool too_deep() const { return too_deep_; }

 private:
  bool deeper() {
    too_deep_ = ++depth_ > argument_nesting_limit;
    return !too_deep_;
  }
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

}  // namespace

Result<Payload> parse_arguments(std::string_view body, const std::map<std::string, std::string>& headers) {
  Payload payload;
  auto type = headers.find("content-type");
  // Header names are looked up in lower case; only raw bodies keep the headers.
  if (type != headers.end() && type->second.starts_with("application/octet-stream")) {
    payload.raw = std::vector<std::uint8_t>(body.begin(), body.end());
    payload.headers = headers;
    return payload;
  }
  // An empty JSON body is no error: the payload comes back with no JSON assigned.
  if (body.empty()) return payload;
  nlohmann::json parsed;
  BoundedJsonBuilder builder(parsed);
  if (!nlohmann::json::sax_parse(body, &builder)) {
    // sax_parse also fails on bad syntax, so the depth flag decides which message the page gets.
    if (builder.too_deep())
      return fail("the call's arguments nest deeper than " + std::to_string(argument_nesting_limit) +
                  " arrays or objects");
    return fail("invalid JSON in the call's arguments");
  }
  payload.json = std::move(parsed);
  return payload;
}

}  // namespace framework
