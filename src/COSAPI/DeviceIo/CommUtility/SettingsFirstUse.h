// The library reads its settings file once, at the first use of any setting.
// The reader is installed by the library's top layer; every getter and
// setter of a setting calls ensure() before it touches its value, so that no
// thread sees a development value while the file is still being read, and a
// value a program sets in code comes after the file's and is kept.
#pragma once

namespace settings_first_use {

using Loader = void (*)();

// The function run at the first use. Installing none (the default) leaves
// every setting at its compiled-in value.
void install(Loader loader);

// Runs the installed loader once. Other threads wait until it is done; the
// loading thread itself passes through, as it stores what it read.
void ensure();

}  // namespace settings_first_use
