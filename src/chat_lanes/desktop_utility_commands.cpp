/*
 * Registers the recording and clipboard commands in the command table. Each entry pairs a name and
 * a run mode with a handler and the descriptions of its arguments, which are listed in the order
 * of the handler's parameters after the context. The recording handlers first look up the shared
 * audio registry in the application state and fail with an argument error when it is absent; the
 * clipboard handler needs no such state.
 */
#include "chat_lanes/desktop_utility_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "chat_lanes/clipboard_fs_paths/clipboard_fs_paths.hpp"
#include "chat_lanes/native_audio/native_audio.hpp"
#include "lib_sections/command_params.hpp"

namespace chat_lanes {

namespace {

using lib_sections::CommandContext;
using lib_sections::CommandMode;
using lib_sections::make_command;
using lib_sections::optional;
using lib_sections::required;
using native_audio::NativeAudioRegistry;

// Application state the shell failed to register is an argument error of the
// command, as a missing argument would be.
platform::Result<std::shared_ptr<NativeAudioRegistry>> audio_registry(const CommandContext& context,
                                                                      std::string_view command) {
  auto registry = context.app.get<NativeAudioRegistry>();
  if (!registry) {
    return platform::fail(
        lib_sections::invalid_args_text("registry", command, "the native audio registry is not registered"));
  }
  return registry;
}

platform::Result<void> not_available() { return platform::fail(std::string(native_audio::NOT_AVAILABLE_TEXT)); }

}  // namespace

platform::Result<void> register_desktop_utility_commands(lib_sections::CommandTable& table) {
  // The handlers capture these names by value because they outlive this function. The views point
  // at string literals, which last for the whole program, so the copies stay valid.
  constexpr std::string_view START = "virelo_native_audio_start_recording";
  constexpr std::string_view CLAIM = "virelo_native_audio_claim_chunk";
  constexpr std::string_view ABORT = "virelo_native_audio_abort_recording";
  constexpr std::string_view STOP = "virelo_native_audio_stop_recording";

  std::vector<lib_sections::CommandEntry> entries;
  entries.push_back(make_command(
      std::string(START), CommandMode::Inline,
      [START](const CommandContext& context, std::string api_key, std::string model,
              std::optional<std::string> endpoint) -> platform::Result<void> {
        // The window label comes from the calling context, not from the arguments, so a caller
        // cannot name another window. The endpoint is passed on even when absent, leaving that
        // case to the registry.
        auto registry = audio_registry(context, START);
        if (!registry) return platform::fail(std::move(registry.error()));
        return (*registry)->start_recording(context.window_label, std::move(api_key), std::move(model),
                                            std::move(endpoint));
      },
      required<std::string>("apiKey"), required<std::string>("model"), optional<std::string>("endpoint")));
  entries.push_back(make_command(
      std::string(CLAIM), CommandMode::Inline,
      [CLAIM](const CommandContext& context, std::string, std::uint32_t) -> platform::Result<void> {
        // The registry is looked up only to report its absence ahead of the general answer:
        // without it the caller gets the argument error, with it the not-available text. The
        // session id and sequence are still required, though the handler leaves them unnamed.
        if (auto registry = audio_registry(context, CLAIM); !registry) return platform::fail(registry.error());
        return not_available();
      },
      required<std::string>("sessionId"), required<std::uint32_t>("sequence")));
  entries.push_back(make_command(
      std::string(ABORT), CommandMode::Inline,
      [ABORT](const CommandContext& context, std::string) -> platform::Result<void> {
        // Unlike claiming a chunk or stopping, aborting succeeds once the registry is found.
        if (auto registry = audio_registry(context, ABORT); !registry) return platform::fail(registry.error());
        return {};
      },
      required<std::string>("sessionId")));
  entries.push_back(make_command(
      std::string(STOP), CommandMode::Task,
      [STOP](const CommandContext& context, std::string) -> platform::Result<void> {
        if (auto registry = audio_registry(context, STOP); !registry) return platform::fail(registry.error());
        return not_available();
      },
      required<std::string>("sessionId")));
  entries.push_back(make_command("virelo_clipboard_fs_paths", CommandMode::Inline,
                                 [](const CommandContext&) -> platform::Result<platform::Json> {
                                   return clipboard_fs_paths::to_json(clipboard_fs_paths::read_clipboard_fs_paths());
                                 }));
  // Entries are moved into the table in the order built above. The first one refused ends the loop
  // and its error is returned; those added before it are not removed here.
  for (auto& entry : entries) {
    if (auto added = table.add(std::move(entry)); !added) return added;
  }
  return {};
}

}  // namespace chat_lanes
