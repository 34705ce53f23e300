#include "gateway/maker/maker_commands.hpp"

#include "app_shell/command_params.hpp"
#include "gateway/maker/install_id.hpp"
#include "gateway/maker/maker_calls.hpp"

namespace gateway::maker {

platform::Json maker_settings_reply(const house_tools::analysis::MakerSettings& settings) {
  platform::Json reply = house_tools::analysis::maker_settings_json(settings);
  reply["analyticsSends"] = platform::Json::array(
      {"the time and day of the message", "this install's random id", "a salted hash of the model key (never the key)",
       "the program's version and platform"});
  reply["analyticsNeverSends"] =
      platform::Json::array({"message text", "workspace files or names", "model keys or account tokens"});
  reply["analysisSends"] = "a zip of the chat's folder without ignored files, hidden paths and secrets files "
                           "(.env, keys), sent to the analysis service when the agent calls quorvex_analyze";
  return reply;
}

platform::Result<void> register_maker_commands(app_shell::CommandTable& table) {
  const app_shell::CommandEntry entries[] = {
      app_shell::make_command("virelo_desktop_install_id", app_shell::CommandMode::Inline,
                              [](const app_shell::CommandContext&) -> platform::Result<platform::Json> {
                                auto id = ensure_desktop_install_id();
                                if (!id) return platform::fail(id.error());
                                return platform::Json(*id);
                              }),
      app_shell::make_command(
          "virelo_bind_desktop_install", app_shell::CommandMode::Task,
          [](const app_shell::CommandContext&, std::string id_token) -> platform::Result<platform::Json> {
            auto id = bind_desktop_install(id_token);
            if (!id) return platform::fail(id.error());
            return platform::Json(*id);
          },
          app_shell::required<std::string>("idToken")),
      app_shell::make_command("virelo_maker_settings_get", app_shell::CommandMode::Inline,
                              [](const app_shell::CommandContext&) -> platform::Result<platform::Json> {
                                return maker_settings_reply(house_tools::analysis::current_maker_settings());
                              }),
      app_shell::make_command(
          "virelo_maker_settings_set", app_shell::CommandMode::Inline,
          [](const app_shell::CommandContext&, platform::Json changes) -> platform::Result<platform::Json> {
            auto stored = house_tools::analysis::update_current_maker_settings(changes);
            if (!stored) return platform::fail(stored.error());
            return maker_settings_reply(*stored);
          },
          app_shell::required<platform::Json>("changes")),
  };
  for (const auto& entry : entries) VV_TRY(table.add(entry));
  return {};
}

}  // namespace gateway::maker
