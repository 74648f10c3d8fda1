-- Shared by the session scripts. The test prepends SESSION_DIR, SESSION_NAME
-- and, where it applies, PARAMETER and VALUE.

function report (key, value)
  print (string.format ("quillory: %s=%s", key, tostring (value)))
end

function start_engine ()
  assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no dummy backend")
end

-- VST3 plug-ins are found by name only once the list has been walked; the
-- walk must come after the session is made (before it, making the session
-- crashes Ardour).
function list_plugins ()
  local list = {}
  for p in ARDOUR.LuaAPI.list_plugins ():iter () do list[#list + 1] = p end
  return list
end

function find_plugin (route, name)
  local i = 0
  while true do
    local p = route:nth_plugin (i)
    if p:isnil () then return nil end
    if p:display_name () == name then return p end
    i = i + 1
  end
end

function parameter_index (insert, label)
  local plugin = insert:plugin (0)
  for i = 0, plugin:parameter_count () - 1 do
    if plugin:parameter_label (i) == label then return i end
  end
  return nil
end

function roll (session, seconds)
  session:request_roll (ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (math.floor (seconds * 1000000))
  report ("position", session:transport_sample ())
end

-- Peak meter levels of a route's audio channels, in dB. A MIDI track's meter
-- lists its MIDI channel first.
function report_audio_levels (prefix, route)
  local meter = route:peak_meter ()
  local streams = meter:input_streams ()
  local midi = streams:n_midi ()
  for c = 0, streams:n_audio () - 1 do
    report (prefix .. "_level_" .. c, meter:meter_level (midi + c, ARDOUR.MeterType.MeterPeak))
  end
end

function save (session)
  session:request_stop (false, false, ARDOUR.TransportRequestSource.TRS_UI)
  ARDOUR.LuaAPI.usleep (200000)
  report ("saved", session:save_state ("", false, false, false, false, false) == 0)
end
