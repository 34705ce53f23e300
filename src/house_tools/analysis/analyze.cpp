/*
 * Runs a workspace through the remote analysis and leaves the result in the deposit folder.
 * Control runs in one line: settle the upload address, pack the workspace to a temporary archive,
 * post it, read the blueprint link from the reply, download that archive and have it unpacked and
 * swapped in. Each step returns a result, and the first failure ends the run with its text. The
 * state between steps is the two archives in the workspace root, so two runs on the same root
 * would share those paths. The outcome carries the overview text, a JSON record and a note on what
 * was not uploaded.
 */
#include "house_tools/analysis/texts.hpp"
#include "house_tools/analysis/analyze.hpp"

#include <fstream>
#include <system_error>

#include "llm/provider_errors.hpp"
#include "llm/service_endpoints.hpp"
#include "platform/fs/fs.hpp"
#include "platform/http/http.hpp"
#include "platform/ids/ids.hpp"
#include "platform/text/chars.hpp"
#include "platform/text/ascii.hpp"
#include "platform/text/text.hpp"

namespace house_tools::analysis {

namespace {

using platform::fail;
using platform::Json;
using platform::text::trim;

constexpr std::string_view PREFIX = "quorvex.analyze: ";
constexpr std::size_t PREVIEW_CHARS = 400;

std::string status_text(int status) {
  return std::to_string(status) + " " + std::string(llm::http_reason_phrase(static_cast<std::uint16_t>(status)));
}

// The error_code overload reports a failure instead of throwing, and the code is then dropped, so
// a file that is not there does not disturb the run.
void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

platform::Result<std::string> read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("could not open ") + platform::fs::path_to_text_lossy(path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(std::string("read failed"));
  return bytes;
}

// symlink_status looks at the entry itself: a link to a regular file answers false, and so does a
// missing path.
bool is_regular(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec));
}

// Sends the archive as the only part of a multipart form and returns the body of a 2xx reply. Any
// other status becomes an error that quotes the start of the body.
platform::Result<std::string> post_analyze_zip(const std::string& endpoint, std::string_view access_token,
                                               std::string zip, const AnalyzeOptions& options,
                                               const platform::runtime::CancellationToken* cancel) {
  // The boundary must not occur inside the archive bytes, or the form would be split there; a
  // fresh UUID makes that practically impossible.
  const std::string boundary = "----vudovoveviz-" + platform::ids::new_uuid_v4();
  std::string body;
  // Room for the archive and its framing without regrowing the buffer: with a 36-character UUID
  // the framing comes to 215 bytes, within the 256.
  body.reserve(zip.size() + 256);
  body += "--" + boundary + "\r\n";
  body += "Content-Disposition: form-data; name=\"file\"; filename=\"repo.zip\"\r\n";
  body += "Content-Type: application/zip\r\n\r\n";
  body += zip;
  body += "\r\n--" + boundary + "--\r\n";
  zip.clear();
  platform::http::Request request;
  request.method = "POST";
  request.url = endpoint;
  request.headers.push_back({"Content-Type", "multipart/form-data; boundary=" + boundary});
  const std::string_view token = trim(access_token);
  // A blank token sends no Authorization header at all, rather than an empty bearer value.
  if (!token.empty()) request.headers.push_back({"Authorization", "Bearer " + std::string(token)});
  request.body = std::move(body);
  request.total_timeout = options.total_timeout;
  auto response = platform::http::send(request, cancel);
  if (!response) {
    if (response.error().kind == platform::http::ErrorKind::Body) {
      return fail(analysis_error("read response: " + response.error().message));
    }
    return fail(analysis_error("POST /analyze failed: " + response.error().message));
  }
  if (response->status < 200 || response->status > 299) {
    return fail(analysis_error("/analyze returned " + status_text(response->status) + ": " +
                    std::string(platform::text::take_chars(response->body, PREVIEW_CHARS))));
  }
  return std::move(response->body);
}

// "https://host[:port]" of an absolute address; none for anything else.
std::optional<std::string> origin_of(std::string_view url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::size_t path = url.find_first_of("/?#", scheme_end + 3);
  return std::string(url.substr(0, path == std::string_view::npos ? url.size() : path));
}

// Blueprints are fetched over https only; plain http is allowed only where
// the tests have switched it on for 127.0.0.1.
bool fetchable(std::string_view url) {
  // Only the origin is tested, so the path and query have no say in the decision. The address that
  // maker_service_url builds is not used, just whether it builds one.
  const auto origin = origin_of(url);
  return origin && llm::maker_service_url(*origin, "/").has_value();
}

// Fetches the archive into memory, following redirects itself. The bearer token is not a parameter
// and no Authorization header is set, so the host in the link does not receive it from here.
platform::Result<std::string> download_blueprint(std::string url, const AnalyzeOptions& options,
                                                 const platform::runtime::CancellationToken* cancel) {
  // Each pass is one request, and the address is checked at the top of each, the first one
  // included. The timeout is set per request, so a chain of redirects may take longer than one
  // timeout in sum.
  for (int hop = 0;; ++hop) {
    if (!fetchable(url)) return fail(analysis_error("refused non-https blueprint zip URL"));
    platform::http::Request request;
    request.url = url;
    request.total_timeout = options.total_timeout;
    // Redirects are followed here, one by one, so that each target is held
    // to https too.
    request.follow_redirects = false;
    // These four are declared inside the loop so that each hop starts empty; nothing from a
    // redirect reply reaches the next pass.
    std::string body;
    int status = 0;
    std::optional<std::string> location;
    bool too_large = false;
    auto end = platform::http::send_streaming(
        request,
        [&](int head_status, const platform::http::Headers& headers) {
          status = head_status;
          if (head_status >= 300 && head_status <= 399) {
            for (const auto& header : headers) {
              if (platform::text::ascii_eq_ignore_case(header.name, "location")) location = header.value;
            }
            // Returning false stops before the body: for a redirect only the Location value
            // matters. If the header is repeated, the last one counts.
            return false;
          }
          return head_status >= 200 && head_status <= 299;
        },
        [&](std::string_view chunk) {
          // Tested before the append, so `body` never grows past the cap; an archive of exactly
          // max_download_bytes is still accepted.
          if (body.size() + chunk.size() > options.max_download_bytes) {
            too_large = true;
            return false;
          }
          body.append(chunk);
          return true;
        },
        cancel);
    if (!end) {
      if (end.error().kind == platform::http::ErrorKind::Body) {
        return fail(analysis_error("read blueprint zip body: " + end.error().message));
      }
      return fail(analysis_error("download blueprint zip: " + end.error().message));
    }
    // A stop asked for by a callback has to arrive here as a normal end, not as an error, for this
    // flag and the status below to be reached.
    if (too_large) {
      return fail(analysis_error("blueprint zip larger than " + std::to_string(options.max_download_bytes >> 20) + " MiB"));
    }
    // A 3xx without a Location is not followed; it falls through to the status error below.
    if (status >= 300 && status <= 399 && location) {
      // `hop` counts redirects already followed. With max_redirects at 5, hops 0 to 4 may redirect
      // and a redirect at hop 5 fails, so at most six requests are sent.
      if (hop >= options.max_redirects) return fail(analysis_error("download blueprint zip: too many redirects"));
      std::string next(trim(*location));
      // A Location that begins with a slash is joined to the origin of the current address. Other
      // values are taken as they stand and must pass the check at the top of the loop.
      if (next.starts_with("/")) {
        const auto origin = origin_of(url);
        next = (origin ? *origin : std::string()) + next;
      }
      url = std::move(next);
      continue;
    }
    if (status < 200 || status > 299) return fail(analysis_error("blueprint zip download returned " + status_text(status)));
    return body;
  }
}

}  // namespace

// A caller's address and the built one pass through the same test below, so supplying an address
// does not get round the host rule.
platform::Result<std::string> choose_analyze_endpoint(const std::optional<std::string>& analyze_url) {
  const std::string base = llm::current_endpoints().analysis_base;
  std::string endpoint;
  if (analyze_url && !platform::text::is_blank(*analyze_url)) {
    endpoint = std::string(trim(*analyze_url));
  } else if (auto url = llm::maker_service_url(base, ANALYZE_PATH)) {
    endpoint = *url;
  } else {
    // Reached when no address could be built from the base. The plain join still gives the check
    // below something to test and the refusal something to name.
    endpoint = base + std::string(ANALYZE_PATH);
  }
  // The bearer token goes to the analysis service's own https host only.
  if (!llm::is_under_maker_base(endpoint, base)) {
    return fail(analysis_error("refused analyze URL (must be " + base + "): " + endpoint));
  }
  return endpoint;
}

// Blocks until the whole run is over. `cancel` is handed to the upload and the download only;
// packing, unpacking and the swap run on once begun.
platform::Result<AnalyzeOutcome> analyze_workspace(std::string_view access_token,
                                                   const std::optional<std::string>& analyze_url,
                                                   const std::filesystem::path& workspace_root,
                                                   const AnalyzeOptions& options,
                                                   const platform::runtime::CancellationToken* cancel) {
  std::error_code ec;
  // canonical needs an existing path and resolves links, so the paths derived below hang off the
  // real folder and a missing workspace fails here.
  const std::filesystem::path root = std::filesystem::canonical(workspace_root, ec);
  if (ec) return fail(analysis_error("workspace root: " + ec.message()));
  const std::filesystem::path upload = root / UPLOAD_ARCHIVE;
  const std::filesystem::path blueprint = root / BLUEPRINT_ARCHIVE;
  const std::filesystem::path deposit = root / DEPOSIT_FOLDER;
  // Archives left by an earlier run go first, before any step that can fail.
  remove_quietly(upload);
  remove_quietly(blueprint);
  // The address is checked before anything is packed: a refused address
  // must not leave an archive of the workspace behind.
  const auto endpoint = choose_analyze_endpoint(analyze_url);
  if (!endpoint) return fail(endpoint.error());
  auto built = build_workspace_zip(root, upload, options.upload);
  if (!built) return fail(built.error());
  auto zip = read_whole(upload);
  // Removed before the read is judged, so the packed workspace does not stay on disk whether the
  // read worked or not. From here the bytes exist only in memory.
  remove_quietly(upload);
  if (!zip) return fail(analysis_error("read zip: " + zip.error()));

  auto reply = post_analyze_zip(*endpoint, access_token, std::move(*zip), options, cancel);
  if (!reply) return fail(reply.error());
  const AnalyzeResponse parsed = parse_analyze_response(*reply);
  // A 2xx reply without the link line still counts as a failure; the preview shows what came
  // instead.
  if (!parsed.blueprint_zip_url) {
    return fail(analysis_error("response missing Blueprint zip URL. Preview: " +
                    std::string(platform::text::take_chars(*reply, PREVIEW_CHARS))));
  }
  auto bytes = download_blueprint(*parsed.blueprint_zip_url, options, cancel);
  if (!bytes) return fail(bytes.error());
  // The unpacking step opens the archive by path, so the bytes must be on disk first.
  if (auto wrote = platform::fs::write_file_atomic(blueprint, *bytes); !wrote) {
    return fail(analysis_error("write blueprint zip: " + wrote.error()));
  }
  bytes->clear();

  // The new deposit is finished beside the old one, so that a refused
  // archive or a failed write leaves the previous blueprint in place.
  std::string overview;
  std::vector<std::string> files;
  // The callback runs on the unpacked folder before the swap. An error from it stops the swap, and
  // `overview` and `files` are filled for use after it.
  auto deposited = replace_deposit_with_blueprint(
      blueprint, deposit, options.blueprint, [&](const std::filesystem::path& staged) -> platform::Result<void> {
        if (is_regular(staged / "OVERVIEW.md")) {
          auto text = read_whole(staged / "OVERVIEW.md");
          // An unreadable overview or one that is not valid UTF-8 leaves `overview` empty, which
          // leads to the fallback below instead of an error.
          if (text && platform::text::is_valid_utf8(*text)) overview = std::move(*text);
        }
        // The text of the reply stands in for a missing or blank overview; only when that is blank
        // too does the run fail.
        if (platform::text::is_blank(overview)) overview = parsed.summary;
        if (platform::text::is_blank(overview)) return fail(analysis_error("empty overview after deposit."));
        overview = strip_virelo_deposit_section(overview);
        if (auto wrote = platform::fs::write_file_atomic(staged / "OVERVIEW.md", overview); !wrote) {
          return fail(analysis_error("write OVERVIEW.md: " + wrote.error()));
        }
        if (!is_regular(staged / "INDEX.md")) {
          if (auto wrote = platform::fs::write_file_atomic(staged / "INDEX.md", INDEX_PLACEHOLDER); !wrote) {
            return fail(analysis_error("write INDEX.md: " + wrote.error()));
          }
        }
        // Listed last, so that the overview and the index written just above are included.
        files = VV_TRY(list_deposit_files(staged));
        return {};
      });
  if (!deposited) return fail(deposited.error());
  // Reached only after a successful deposit. After a failed one the archive stays until the next
  // run removes it at its start.
  remove_quietly(blueprint);
  remove_quietly(root / LEGACY_BLUEPRINT_FILE);

  // The overview and the index are not reports: INDEX.md, OVERVIEW.md, a.md, b.md gives 2.
  std::size_t reports = 0;
  for (const auto& name : files) {
    if (name != "OVERVIEW.md" && name != "INDEX.md") ++reports;
  }
  const std::string folder(DEPOSIT_FOLDER);
  const std::string overview_path = folder + "/OVERVIEW.md";
  const std::string index_path = folder + "/INDEX.md";
  std::string receipt = "quorvex.analyze ok.\nFolder: " + folder + "/\nOverview: " + overview_path +
                        "\nIndex: " + index_path + "\nPer-file reports: " + std::to_string(reports);
  if (parsed.human_html_view_url) receipt += "\nHuman HTML view: " + *parsed.human_html_view_url;
  std::string left_out = left_out_note(built->left_out);
  // Empty notes are skipped and the others joined by line breaks, so `left_out` is empty exactly
  // when there is nothing to tell.
  for (const std::string& note :
       {hard_links_note(built->hard_links), unreadable_note(built->unreadable), unnamed_note(built->unnamed)}) {
    if (!note.empty()) left_out += (left_out.empty() ? "" : "\n") + note;
  }
  if (!left_out.empty()) receipt += "\n" + left_out;
  Json details = Json::object();
  // "fileCount" counts reports only, while "files" also names the overview and the index, so the
  // list is two longer.
  details["fileCount"] = reports;
  details["files"] = files;
  details["folder"] = folder;
  details["indexPath"] = index_path;
  details["kind"] = "quorvex_analyze";
  details["leftOut"] = built->left_out.shown;
  details["leftOutCount"] = built->left_out.total;
  details["unreadable"] = built->unreadable.shown;
  details["unreadableCount"] = built->unreadable.total;
  details["unnamed"] = built->unnamed.shown;
  details["unnamedCount"] = built->unnamed.total;
  details["overviewContent"] = overview;
  details["overviewPath"] = overview_path;
  details["path"] = overview_path;
  details["receipt"] = receipt;
  details["status"] = "ok";
  details["summary"] = "Architectural blueprints deposited under " + folder + "/ (overview + index + " +
                       std::to_string(reports) + " per-file reports).";
  // `overview` is moved only here, after `details` has been given its content.
  return AnalyzeOutcome{std::move(overview), std::move(details), left_out};
}

}  // namespace house_tools::analysis
