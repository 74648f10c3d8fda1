-- The instrument on MIDI tracks: "synth" after a generator holding two notes,
-- "quiet" without one, and "sarnet" and "unloaded", which also follow a
-- generator and whose saved states the test changes before the session is
-- opened again. Then the session is saved.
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
local generators = true
local instruments = find_plugin (quiet, "Quillory (Midi)") ~= nil
for _, track in ipairs ({ synth, midi_track ("sarnet"), midi_track ("unloaded") }) do
  local notes = ARDOUR.LuaAPI.new_luaproc (session, "Quillory Test Notes")
  generators = generators and not notes:isnil ()
  assert (not notes:isnil ())
  track:add_processor_by_index (notes, 0, nil, true)
  instruments = instruments and find_plugin (track, "Quillory (Midi)") ~= nil
end
report ("generator", generators)
report ("instruments", instruments)
roll (session, 2)
report_audio_levels ("synth", synth)
report_audio_levels ("quiet", quiet)
save (session)
close_session ()
