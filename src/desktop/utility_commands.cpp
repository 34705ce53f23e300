#include "desktop/utility_commands.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "desktop/clipboard_paths.hpp"
#include "desktop/audio.hpp"
#include "app_shell/command_params.hpp"

namespace desktop {

namespace {

using app_shell::CommandContext;
using app_shell::CommandMode;
using app_shell::make_command;
using app_shell::optional;
using app_shell::required;

// Application state the shell failed to register is an argument error of the
// command, as a missing argument would be.
platform::Result<std::shared_ptr<NativeAudioRegistry>> audio_registry(const CommandContext& context,
                                                                      std::string_view command) {
  auto registry = context.app.get<NativeAudioRegistry>();
  if (!registry) {
    return platform::fail(
        app_shell::invalid_args_text("registry", command, "the native audio registry is not registered"));
  }
  return registry;
}

platform::Result<void> not_available() { return platform::fail(std::string(NOT_AVAILABLE_TEXT)); }

}  // namespace

platform::Result<void> register_desktop_utility_commands(app_shell::CommandTable& table) {
  constexpr std::string_view START = "virelo_native_audio_start_recording";
  constexpr std::string_view CLAIM = "virelo_native_audio_claim_chunk";
  constexpr std::string_view ABORT = "virelo_native_audio_abort_recording";
  constexpr std::string_view STOP = "virelo_native_audio_stop_recording";

  std::vector<app_shell::CommandEntry> entries;
  entries.push_back(make_command(
      std::string(START), CommandMode::Inline,
      [START](const CommandContext& context, std::string api_key, std::string model,
              std::optional<std::string> endpoint) -> platform::Result<void> {
        auto registry = audio_registry(context, START);
        if (!registry) return platform::fail(std::move(registry.error()));
        return (*registry)->start_recording(context.window_label, std::move(api_key), std::move(model),
                                            std::move(endpoint));
      },
      required<std::string>("apiKey"), required<std::string>("model"), optional<std::string>("endpoint")));
  entries.push_back(make_command(
      std::string(CLAIM), CommandMode::Inline,
      [CLAIM](const CommandContext& context, std::string, std::uint32_t) -> platform::Result<void> {
        VV_TRY(audio_registry(context, CLAIM));
        return not_available();
      },
      required<std::string>("sessionId"), required<std::uint32_t>("sequence")));
  entries.push_back(make_command(
      std::string(ABORT), CommandMode::Inline,
      [ABORT](const CommandContext& context, std::string) -> platform::Result<void> {
        VV_TRY(audio_registry(context, ABORT));
        return {};
      },
      required<std::string>("sessionId")));
  entries.push_back(make_command(
      std::string(STOP), CommandMode::Task,
      [STOP](const CommandContext& context, std::string) -> platform::Result<void> {
        VV_TRY(audio_registry(context, STOP));
        return not_available();
      },
      required<std::string>("sessionId")));
  entries.push_back(make_command("virelo_clipboard_fs_paths", CommandMode::Inline,
                                 [](const CommandContext& context) -> platform::Result<platform::Json> {
                                   return to_json(read_clipboard_fs_paths(context.app.get<ClipboardReader>().get()));
                                 }));
  for (auto& entry : entries) {
    VV_TRY(table.add(std::move(entry)));
  }
  return {};
}

}  // namespace desktop
