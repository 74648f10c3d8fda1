-- Opens a saved session in a fresh process, reports what came back and lets
-- it play again.
start_engine ()
local session = load_session (SESSION_DIR, SESSION_NAME)
assert (session, "the session did not open")
report ("opened", true)
list_plugins ()
for route in session:get_routes ():iter () do
  for _, name in ipairs ({ "Quillory (Audio)", "Quillory (Midi)" }) do
    local plugin = find_plugin (route, name)
    if plugin then
      report (route:name () .. "_plugin", name)
      if PARAMETER then
        local insert = plugin:to_insert ()
        local index = parameter_index (insert, PARAMETER)
        if index then
          report (route:name () .. "_parameter", ARDOUR.LuaAPI.get_plugin_insert_param (insert, index, true))
        end
      end
    end
  end
end
roll (session, 2)
for route in session:get_routes ():iter () do
  if not route:is_master () then report_audio_levels (route:name (), route) end
end
close_session ()
