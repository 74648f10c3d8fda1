ardour {
  ["type"]    = "dsp",
  name        = "Quillory Test Notes",
  category    = "Utility",
  license     = "MIT",
  author      = "Olvenmark",
  description = [[Holds two notes, C4 and E4, from the first processed block on.]]
}

function dsp_ioconfig ()
  return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_has_midi_input () return true end
function dsp_has_midi_output () return true end

local started = false

function dsp_run (_, _, n_samples)
  assert (type (midiout) == "table")
  if not started then
    midiout[1] = { time = 1, data = { 0x90, 60, 100 } }
    midiout[2] = { time = 1, data = { 0x90, 64, 100 } }
    started = true
  end
end
