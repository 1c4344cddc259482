// Registers the screens' classes in the class registry (the storyboards and
// the main loop find them by name) and makes the compiled-in storyboards
// available.
#pragma once

void registerScreenClasses();
