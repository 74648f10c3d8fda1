-- The instrument on two MIDI tracks: "synth" after a generator holding two
-- notes, "quiet" without one. Then the session is saved.
start_engine ()
local session = create_session (SESSION_DIR, SESSION_NAME, 48000)
assert (session, "no session")
local info = nil
for _, p in ipairs (list_plugins ()) do
  if p.name == "Quillory (Midi)" and p.type == ARDOUR.PluginType.VST3 then info = p end
end
report ("plugin", info ~= nil)
assert (info)
local function midi_track (name)
  return session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                 ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil,
                                 nil, 1, name, ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true, false):front ()
end
local synth = midi_track ("synth")
local quiet = midi_track ("quiet")
local notes = ARDOUR.LuaAPI.new_luaproc (session, "Quillory Test Notes")
report ("generator", not notes:isnil ())
assert (not notes:isnil ())
synth:add_processor_by_index (notes, 0, nil, true)
report ("instruments", (find_plugin (synth, "Quillory (Midi)") ~= nil) and
                       (find_plugin (quiet, "Quillory (Midi)") ~= nil))
roll (session, 2)
report_audio_levels ("synth", synth)
report_audio_levels ("quiet", quiet)
save (session)
close_session ()
