// Every VST3 declaration the program uses, in one include.
#pragma once

#include "framework/vst3/controller.hpp"
#include "framework/vst3/events.hpp"
#include "framework/vst3/funknown.hpp"
#include "framework/vst3/messaging.hpp"
#include "framework/vst3/processor.hpp"
#include "framework/vst3/stream.hpp"
#include "framework/vst3/types.hpp"
#include "framework/vst3/view.hpp"
