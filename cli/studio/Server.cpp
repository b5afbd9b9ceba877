/*
 * Puts a Studio on the loopback address as a small HTTP server of page files and JSON requests.
 * Run() sets limits and handlers, registers the routes, binds, works out the Host and Origin texts
 * it accepts, and then blocks in the library's loop until a watcher thread sees an interrupt. A
 * request goes first through Check(), then to its route. There Guarded() runs the handler, the
 * field readers take the JSON body apart by throwing Refused, and one of the Reply functions
 * writes the answer. Requests run on the library's own threads, so whatever they share in the
 * Studio is locked there and not here; the server's own fields are set before it starts to accept.
 */
#include "cli/studio/Server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <span>
#include <string_view>
#include <thread>

#include "cli/base/Errors.h"
#include "cli/base/Interrupts.h"
#include "cli/files/PendingFile.h"
#include "cli/render/Lut.h"
#include "cli/studio/Page.h"

namespace duskara::cli {
namespace {

using nlohmann::json;
using Handled = httplib::Server::HandlerResponse;

// A request the server refuses, with its status and one line of reason.
struct Refused {
  // The HTTP status that Guarded() hands to Reply(). Refused does not derive from std::exception,
  // so it needs a catch clause of its own.
  int status;
  std::string reason;
};

// 32 hex digits of 4 bits each, so 128 random bits. 16 divides the range of random_device evenly,
// so the remainder favours no digit, and it stays below the index of the terminating zero in
// kDigits.
std::string RandomToken() {
  std::random_device device;
  std::string token;
  constexpr char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) token += kDigits[device() % 16];
  return token;
}

// An error as {"error": "..."}, cut to one line. The body it sets is also what tells the server's
// error handler that the reason is already given.
void Reply(httplib::Response& response, int status, const std::string& reason) {
  response.status = status;
  response.set_content(json{{"error", OneLine(reason)}}.dump(), "application/json");
}

// Marked no-store because the same address answers differently as presets are saved and renders
// advance.
void ReplyJson(httplib::Response& response, const json& body) {
  response.set_header("Cache-Control", "no-store");
  response.set_content(body.dump(), "application/json");
}

// The body is bare RGBA rows, 4 bytes a pixel, with nothing in it to tell its shape: the page
// needs X-Width and X-Height to read it. The two times are in milliseconds with two decimals.
void ReplyPicture(httplib::Response& response, const Picture& picture) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("X-Width", std::to_string(picture.width));
  response.set_header("X-Height", std::to_string(picture.height));
  char ms[32];
  std::snprintf(ms, sizeof ms, "%.2f", picture.renderMs);
  response.set_header("X-Render-Ms", ms);
  std::snprintf(ms, sizeof ms, "%.2f", picture.encodeMs);
  response.set_header("X-Encode-Ms", ms);
  // Sent from the picture's own bytes, which the reply holds until sent.
  const std::shared_ptr<std::vector<std::uint8_t>> bytes = picture.rgba;
  // The provider runs after the handler has returned, so it captures the shared_ptr by value. That
  // copy also keeps the use count above 1, which is how Studio::PictureBytes() knows not to hand
  // the buffer to another picture while this one is being sent.
  response.set_content_provider(
      bytes->size(), "application/octet-stream",
      [bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(reinterpret_cast<const char*>(bytes->data()) + offset, length);
      });
}

// The name goes between the quotes as it stands. The callers pass names the studio made itself,
// such as look.cube or scaled-2-640x480.tif, which hold no quote; a name taken from a request
// would have to be escaped first.
void ReplyFile(httplib::Response& response, const std::string& bytes, const std::string& name,
               const char* type) {
  response.set_header("Cache-Control", "no-store");
  response.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  response.set_content(bytes, type);
}

// The body as a JSON object; throws Refused.
json Body(const httplib::Request& request) {
  // With exceptions turned off, the parser returns a discarded value for bad text, which becomes a
  // plain 400 on the next line.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) throw Refused{400, "malformed JSON"};
  if (!body.is_object()) throw Refused{400, "the body is not a JSON object"};
  return body;
}

// A whole number in [least, most]; throws Refused.
long Whole(const json& body, const char* field, long least, long most) {
  const auto it = body.find(field);
  if (it == body.end()) throw Refused{400, std::string(field) + " is missing"};
  // 12 passes, while 12.0, "12" and true do not: the test is on the JSON type and not on the
  // value.
  if (!it->is_number_integer()) throw Refused{400, std::string(field) + " is not a whole number"};
  const auto value = it->get<long>();
  // Both ends are allowed. The message gives the value and the range, so a caller can mend the
  // request from the reply alone.
  if (value < least || value > most)
    throw Refused{400, std::string(field) + " " + std::to_string(value) + " is outside " +
                           std::to_string(least) + " to " + std::to_string(most)};
  return value;
}

// A string of at most `longest` bytes, which for UTF-8 text can be fewer characters. An empty
// string passes; throws Refused for the rest.
std::string Text(const json& body, const char* field, std::size_t longest = 256) {
  const auto it = body.find(field);
  if (it == body.end() || !it->is_string())
    throw Refused{400, std::string(field) + " is missing or not a string"};
  const std::string text = it->get<std::string>();
  if (text.size() > longest) throw Refused{400, std::string(field) + " is too long"};
  return text;
}

// The look's controls as the options take them, by option name.
ControlRequests Controls(const json& body) {
  const auto it = body.find("controls");
  // No controls at all is a valid request: Studio::Complete() fills what is left out with the
  // starting values.
  if (it == body.end()) return {};
  if (!it->is_object()) throw Refused{400, "controls is not a JSON object"};
  ControlRequests controls;
  // Only the form is checked here. Whether a control of that name exists, and whether its value
  // can be read, is decided in Studio::Complete() and Studio::Resolve().
  for (const auto& [option, value] : it->items()) {
    if (!value.is_string()) throw Refused{400, "control " + option + " is not a string"};
    if (value.get<std::string>().size() > 64)
      throw Refused{400, "control " + option + " is too long"};
    controls[option] = value.get<std::string>();
  }
  return controls;
}

// The images are numbered from 0. The Studio's constructor refuses an empty list, so the upper
// bound is 0 or more.
std::size_t ImageIndex(const Studio& studio, const json& body) {
  return static_cast<std::size_t>(
      Whole(body, "image", 0, static_cast<long>(studio.ImageCount()) - 1));
}

// The value of a cookie in a Cookie header, or empty.
std::string CookieValue(const std::string& header, std::string_view name) {
  // Takes one name=value pair a turn. With "a=1; duskara-studio=ab12" the first turn leaves "
  // duskara-studio=ab12", and the second strips the blank, matches the name and returns "ab12".
  std::string_view rest = header;
  while (!rest.empty()) {
    const auto end = rest.find(';');
    std::string_view pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    // The '=' right after the name keeps a longer name with the same start, such as
    // duskara-studio2, from matching. The size test comes first because it makes the index valid.
    if (pair.size() > name.size() && pair.substr(0, name.size()) == name &&
        pair[name.size()] == '=')
      return std::string(pair.substr(name.size() + 1));
  }
  return {};
}

// Equal texts, in a time that does not tell how much of them matched.
bool SameSecret(const std::string& a, const std::string& b) {
  // This early return tells no more than the length, which is the same 32 digits for each token. A
  // missing cookie reads as empty and ends here.
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  // Each byte's difference is gathered with |=, and the loop runs to the end even after a
  // mismatch. A return from inside it would make the time depend on the first wrong byte.
  for (std::size_t i = 0; i < a.size(); ++i) differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  return differ == 0;
}

// One session: its token, the library's server and the addresses it answers to. The Studio is
// borrowed and must outlive this object. Run() is the whole life of the server and returns once it
// has stopped.
class StudioServer {
 public:
  StudioServer(Studio& studio) : studio_(studio), token_(RandomToken()) {}

  void Run(const ServeOptions& options, const std::function<void(const std::string&)>& ready) {
    // Check() already refuses a declared length that is too large; this limit also holds for a
    // body sent without Content-Length.
    server_.set_payload_max_length(kMaxBody);
    server_.set_read_timeout(5, 0);
    server_.set_write_timeout(10, 0);
    server_.set_keep_alive_timeout(5);
    // The library calls this before it looks for a route and before it reads a body, so a route
    // added to Routes() is behind Check() without doing anything for it.
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
          return Check(request, response);
        });
    // Called for error statuses. A reply that has a body already carries its reason from Reply()
    // and is left alone. The others come from the library, which gives 413 for a body over the
    // limit; that is sent as 400, the same status Check() gives.
    server_.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& response) {
          if (!response.body.empty()) return Handled::Unhandled;
          const std::string reason = response.status == 413   ? "a request body is at most 64 KiB"
                                     : response.status == 404 ? "no such page or request"
                                                              : "the request was refused";
          Reply(response, response.status == 413 ? 400 : response.status, reason);
          return Handled::Handled;
        }));
    // Takes what escapes a route without Guarded(), such as the page files.
    server_.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr failure) {
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& error) {
            Reply(response, 500, error.what());
          } catch (...) {
            Reply(response, 500, "the request failed");
          }
        });
    Routes();
    // The library listens with a backlog of 5, which a burst of requests
    // overflows into reset connections; the socket is kept to listen again
    // with the system's own. Only SO_REUSEADDR: another program must not
    // share the port.
    int listening = -1;
    // This replaces the library's own socket options. It runs inside the bind call below, while
    // `listening` is still in scope, so capturing by reference holds.
    server_.set_socket_options([&listening](socket_t socket) {
      const int on = 1;
      setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      listening = socket;
    });

    // Port 0 lets the system choose and returns its choice; a fixed port returns only success or
    // not. Both end up as a port number in port_, or as -1 for failure.
    port_ = options.port == 0
                ? server_.bind_to_any_port("127.0.0.1")
                : (server_.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
    if (port_ <= 0)
      throw Failure("cannot listen on 127.0.0.1" +
                    (options.port == 0
                         ? std::string()
                         : ":" + std::to_string(options.port) + " (is the port taken?)"));
    // Listening again on a listening socket changes its backlog. The result is not looked at: if
    // the call fails, the server goes on with the backlog it had.
    if (listening >= 0) ::listen(listening, SOMAXCONN);
    // These need the real port, so they come after binding, and Check() reads them without a lock,
    // so they come before the first request is taken.
    hosts_ = {"127.0.0.1:" + std::to_string(port_), "localhost:" + std::to_string(port_)};
    origins_ = {"http://" + hosts_[0], "http://" + hosts_[1]};
    // Lets the watcher end when the server stops for another reason than an interrupt; without it
    // the join below would wait for a Ctrl-C.
    std::atomic<bool> done{false};
    // Ctrl-C stops the server between requests.
    std::thread watcher([&] {
      while (!done.load()) {
        if (InterruptRequested()) {
          server_.stop();
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    // The socket already listens here, so a browser that opens the address at once waits in the
    // backlog until the loop below accepts it.
    ready("http://" + hosts_[0] + "/?token=" + token_);
    server_.listen_after_bind();
    done.store(true);
    watcher.join();
  }

 private:
  // Handled (refused) for a request without the token or from elsewhere.
  Handled Check(const httplib::Request& request, httplib::Response& response) {
    // Compared as whole text, port included. A page that reached this port through another host
    // name sends that name here and is turned away before its token is looked at.
    const std::string host = request.get_header_value("Host");
    if (host != hosts_[0] && host != hosts_[1]) {
      Reply(response, 403, "this studio answers only at http://" + hosts_[0]);
      return Handled::Handled;
    }
    // The GET routes only read, so the checks of where a request comes from apply to the other
    // methods.
    if (request.method != "GET" && request.method != "HEAD") {
      const std::string origin = request.get_header_value("Origin");
      // A client that is no browser may send no Origin; that passes here and still needs the
      // token.
      if (!origin.empty() && origin != origins_[0] && origin != origins_[1]) {
        Reply(response, 403, "requests from another site are refused");
        return Handled::Handled;
      }
      if (request.get_header_value("Sec-Fetch-Site") == "cross-site") {
        Reply(response, 403, "requests from another site are refused");
        return Handled::Handled;
      }
      // Refuses on the declared length, before the body is read. from_chars must use up the whole
      // text without overflowing: "12x" is refused, and so is a number too large for size_t. 65536
      // passes and 65537 does not.
      const std::string length = request.get_header_value("Content-Length");
      std::size_t bytes = 0;
      if (!length.empty()) {
        const auto [end, error] =
            std::from_chars(length.data(), length.data() + length.size(), bytes);
        if (error != std::errc() || end != length.data() + length.size() || bytes > kMaxBody) {
          Reply(response, 400, "a request body is at most 64 KiB");
          return Handled::Handled;
        }
      }
    }
    // A token in the query counts at "/" alone; the other paths need the cookie.
    const bool tokenInQuery = request.path == "/" && request.has_param("token") &&
                              SameSecret(request.get_param_value("token"), token_);
    if (tokenInQuery) {
      // The token leaves the address bar for a cookie no other site sends.
      response.set_header("Set-Cookie", std::string(kTokenCookie) + "=" + token_ +
                                            "; Path=/; HttpOnly; SameSite=Strict");
      // 303 makes the browser fetch "/" again with GET. That request has no query and carries the
      // new cookie, so it passes the check below.
      response.set_redirect("/", 303);
      return Handled::Handled;
    }
    if (!SameSecret(CookieValue(request.get_header_value("Cookie"), kTokenCookie), token_)) {
      Reply(response, 403, "this studio's token is missing: open the address it printed");
      return Handled::Handled;
    }
    return Handled::Unhandled;
  }

  // Runs a handler, turning refusals and failures into one-line replies.
  template <typename Work>
  static void Guarded(httplib::Response& response, Work&& work) {
    // The more telling types stand before std::exception, which would otherwise take those derived
    // from it and answer 500. A refusal of what was asked gives 400; a Failure, where the request
    // was in order but the work did not succeed, gives 409.
    try {
      work();
    } catch (const Refused& refused) {
      Reply(response, refused.status, refused.reason);
    } catch (const StudioRefusal& refusal) {
      Reply(response, 400, refusal.what());
    } catch (const UsageError& error) {
      Reply(response, 400, error.what());
    } catch (const Failure& failure) {
      Reply(response, 409, failure.what());
    } catch (const std::bad_alloc&) {
      Reply(response, 503, "out of memory");
    } catch (const std::exception& error) {
      Reply(response, 500, error.what());
    }
  }

  // Registers the page files and the requests. It must run before the server listens, and the
  // handlers outlive it, so they capture `this`, or copies.
  void Routes() {
    for (const PageFile& file : PageFiles()) {
      std::string path = "/";
      // index.html is served at "/", the address the token redirect leads to; the others are
      // served under their own names.
      if (std::string_view(file.name) != "index.html") path.append(file.name);
      server_.Get(path, [file](const httplib::Request&, httplib::Response& response) {
        response.set_header("Cache-Control", "no-store");
        // The page may load and call only this server. Images may also come from blob: and data:
        // addresses, and no page may show this one in a frame.
        response.set_header("Content-Security-Policy",
                            "default-src 'self'; img-src 'self' blob: data:; "
                            "connect-src 'self'; frame-ancestors 'none'");
        response.set_header("X-Content-Type-Options", "nosniff");
        response.set_content(reinterpret_cast<const char*>(file.data), file.size, file.type);
      });
    }
    server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& response) {
      Guarded(response, [&] { ReplyJson(response, State()); });
    });
    // Wraps a handler so that it gets a parsed JSON object and may throw. The handler is copied
    // into the route, as the one passed in is gone by the time a request arrives.
    const auto post = [this](const char* path, auto handler) {
      server_.Post(
          path, [this, handler](const httplib::Request& request, httplib::Response& response) {
            Guarded(response, [&] {
              // A prefix test, so "application/json; charset=utf-8" passes. An HTML form cannot
              // send this type, and a script on another site must first ask the server's leave to.
              if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0)
                throw Refused{400, "the body must be JSON (Content-Type: application/json)"};
              handler(Body(request), response);
            });
          });
    };
    post("/api/preview", [this](const json& body, httplib::Response& response) {
      // The newest preview wins: one that a later request replaced while it
      // waited is dropped unrendered.
      std::optional<std::uint64_t> number;
      // The number orders the previews. A request without one is neither replaced by a later
      // preview nor replaces an earlier one.
      if (body.contains("number")) {
        if (!body["number"].is_number_unsigned())
          throw Refused{400, "number is not a whole number of 0 or more"};
        number = body["number"].get<std::uint64_t>();
      }
      // The fields are all read before SeePreview() is called, because that call stops the preview
      // being rendered: a malformed request is refused without disturbing it.
      const std::size_t image = ImageIndex(studio_, body);
      const auto width =
          static_cast<std::int32_t>(Whole(body, "width", kMinPreviewSide, kMaxPreviewSide));
      const auto height =
          static_cast<std::int32_t>(Whole(body, "height", kMinPreviewSide, kMaxPreviewSide));
      // Missing means on. Any value other than the JSON true, 1 included, shows the picture
      // without the effect.
      const bool effect = !body.contains("effect") || body["effect"] == true;
      const ControlRequests controls = Controls(body);
      // SeePreview() has to come before Preview(), which waits for the lock that the running
      // preview holds. Called first, it tells that one to stop, so the wait is short.
      const auto picture = number && !studio_.SeePreview(*number)
                               ? std::nullopt
                               : studio_.Preview(image, width, height, controls, effect, number);
      if (!picture) {
        // Not an error: the page asked for a newer one.
        response.status = 204;
        response.set_header("X-Superseded", "1");
        return;
      }
      ReplyPicture(response, *picture);
    });
    post("/api/source", [this](const json& body, httplib::Response& response) {
      const std::size_t image = ImageIndex(studio_, body);
      const auto width =
          static_cast<std::int32_t>(Whole(body, "width", kMinPreviewSide, kMaxPreviewSide));
      const auto height =
          static_cast<std::int32_t>(Whole(body, "height", kMinPreviewSide, kMaxPreviewSide));
      // Without a number this picture is not given up for a newer preview; it waits its turn and
      // is drawn to the end.
      const auto picture = studio_.Preview(image, width, height, {}, false, std::nullopt);
      if (!picture) {
        Reply(response, 409, "superseded by a newer preview");
        return;
      }
      ReplyPicture(response, *picture);
    });
    post("/api/scaled", [this](const json& body, httplib::Response& response) {
      const std::size_t image = ImageIndex(studio_, body);
      const auto width =
          static_cast<std::int32_t>(Whole(body, "width", kMinPreviewSide, kMaxPreviewSide));
      const auto height =
          static_cast<std::int32_t>(Whole(body, "height", kMinPreviewSide, kMaxPreviewSide));
      std::string name;
      const std::string bytes = studio_.ScaledFile(image, width, height, name);
      ReplyFile(response, bytes, name, "application/octet-stream");
    });
    post("/api/ramp", [this](const json& body, httplib::Response& response) {
      ReplyPicture(response, studio_.Ramp(Controls(body)));
    });
    // Tells which colours the effect greys out for a Tones choice, and where the choice's stops
    // lie along the ramp, from 0 to 1.
    post("/api/enabling", [this](const json& body, httplib::Response& response) {
      std::vector<RampStop> stops;
      const auto shown = studio_.Enabling(Text(body, "tones", 64), stops);
      json colors = json::array();
      for (const ControlShown& control : shown)
        colors.push_back({{"option", control.option}, {"greyed", control.greyed}});
      json marks = json::array();
      for (const RampStop& stop : stops)
        marks.push_back({{"option", stop.option}, {"position", stop.position}});
      ReplyJson(response, {{"colors", colors}, {"stops", marks}});
    });
    server_.Get("/api/presets", [this](const httplib::Request&, httplib::Response& response) {
      Guarded(response, [&] { ReplyJson(response, PresetList()); });
    });
    post("/api/presets", [this](const json& body, httplib::Response& response) {
      const std::string message = studio_.SavePreset(Text(body, "name", 64), Controls(body));
      // The reply carries the list as it is after the save, so the page need not ask again.
      ReplyJson(response, {{"message", message}, {"presets", PresetList()}});
    });
    post("/api/export", [this](const json& body, httplib::Response& response) {
      const std::string format = Text(body, "format", 16);
      if (format != "cube" && format != "hald") throw Refused{400, "format is cube or hald"};
      const bool cube = format == "cube";
      // A wide bound that only keeps the value within an int. The real range differs between size
      // and level, and Studio::ExportLut() checks it.
      const int amount = static_cast<int>(Whole(body, cube ? "size" : "level", 0, 1 << 16));
      std::string name;
      const std::string bytes = studio_.ExportLut(cube, amount, Controls(body), name);
      ReplyFile(response, bytes, name, cube ? "text/plain" : "image/png");
    });
    post("/api/render", [this](const json& body, httplib::Response& response) {
      std::vector<std::size_t> images;
      // Without an image the list stays empty, which StartRender() takes as all of them. The call
      // returns once the render has started, and GET /api/render tells how far it is.
      if (body.contains("image")) images.push_back(ImageIndex(studio_, body));
      studio_.StartRender(images, Controls(body));
      ReplyJson(response, ProgressJson());
    });
    server_.Get("/api/render", [this](const httplib::Request&, httplib::Response& response) {
      Guarded(response, [&] { ReplyJson(response, ProgressJson()); });
    });
    post("/api/commands", [this](const json& body, httplib::Response& response) {
      const ControlRequests controls = Controls(body);
      // Both texts are made before anything is sent. Frei0rText() resolves the values, so one that
      // cannot be read refuses the whole reply.
      ReplyJson(response,
                {{"render", studio_.RenderCommandLine(ImageIndex(studio_, body), controls)},
                 {"frei0r", studio_.Frei0rText(controls)}});
    });
  }

  // "index" is the number that later requests send back as "image". canRender is false just when
  // StartRender() would refuse for want of an output folder.
  json State() {
    json images = json::array();
    for (std::size_t i = 0; i < studio_.ImageCount(); ++i) {
      const InputHeader& header = studio_.Header(i);
      images.push_back({{"index", i},
                        {"name", NameOf(studio_.options().images[i])},
                        {"width", header.header.width},
                        {"height", header.header.height},
                        {"depth", DepthName(header.depth)}});
    }
    return {{"images", images},
            {"tones", Tones()},
            {"controls", studio_.StartingControls()},
            {"canRender", !studio_.options().outputDir.empty()},
            {"lut",
             {{"size", LutOptions::kDefaultSize},
              {"minSize", LutOptions::kMinSize},
              {"maxSize", LutOptions::kMaxSize},
              {"level", LutOptions::kDefaultLevel},
              {"minLevel", LutOptions::kMinLevel},
              {"maxLevel", LutOptions::kMaxLevel}}},
            {"maxPreview", kMaxPreviewSide}};
  }

  // The Tones choices, the separator line marked: it is no mode to pick.
  json Tones() {
    json tones = json::array();
    for (const std::string& choice : studio_.ToneChoices())
      tones.push_back({{"name", choice}, {"separator", choice == kSeparatorChoice}});
    return tones;
  }

  json PresetList() {
    json list = json::array();
    for (const Studio::Listed& preset : studio_.Presets())
      list.push_back(
          {{"name", preset.name}, {"origin", preset.origin}, {"controls", preset.controls}});
    return list;
  }

  json ProgressJson() {
    // A copy taken under the studio's lock, so the four fields belong to the same moment even
    // while the render thread goes on.
    const RenderProgress progress = studio_.Progress();
    return {{"done", progress.done},
            {"total", progress.total},
            {"running", progress.running},
            {"error", progress.error}};
  }

  Studio& studio_;
  const std::string token_;
  httplib::Server server_;
  int port_ = 0;
  // The numeric address first, then localhost. The first is the one printed and named in refusals,
  // and origins_ keeps the same order.
  std::array<std::string, 2> hosts_;
  std::array<std::string, 2> origins_;
};

}  // namespace

void Serve(Studio& studio, const ServeOptions& options,
           const std::function<void(const std::string&)>& ready) {
  // Lives on this stack frame for as long as Run() blocks, which is the whole session.
  StudioServer server(studio);
  server.Run(options, ready);
}

}  // namespace duskara::cli
