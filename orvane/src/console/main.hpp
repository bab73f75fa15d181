#pragma once
// The console program's front door: parse the command line once, run the
// one command it names on this thread, give back the exit code.
namespace orvane {

int main(int argc, char** argv);

}  // namespace orvane
