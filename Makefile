# Quorvel's front door. On a fresh machine these are the whole set-up:
#   make demo            build the loader around the demo kernel and boot it in the simulator
#   make test            build everything and run every test through CTest
# and further:
#   make                 build host tools, simulator and build/loader.elf
#   make KERNEL=path     ... around another kernel image
#   make LZMA_STREAM=path  ... embedding a ready LZMA-alone stream byte for byte
#   make RAM_MIB=n       ... refusing a layout that needs more than n MiB of RAM (default 32)
#   make bench           decoder benchmarks: build/bench.json
#   make fuzz            a longer run of the decoder fuzzer
#   make clean

BUILD := build

# Paths from the command line reach CMake through the environment and are quoted there, so no file
# name is ever read by the shell as part of a command.
export QUORVEL_ARG_KERNEL := $(value KERNEL)
export QUORVEL_ARG_STREAM := $(value LZMA_STREAM)
export QUORVEL_ARG_RAM := $(if $(RAM_MIB),$(value RAM_MIB),32)

.PHONY: all build setup demo test bench fuzz clean

all: build

setup:
	@scripts/setup

build: setup
	@scripts/configure
	@cmake --build --preset default

demo: setup
	@scripts/configure
	@cmake --build --preset default --target loader quorvel-sim
	@$(BUILD)/sim/quorvel-sim --symbols $(BUILD)/loader-linked.elf --run-kernel $(BUILD)/loader.elf

test: build
	@ctest --preset default

bench: build
	@cmake --build --preset default --target quorvel-bench-run

fuzz: build
	@cmake --build --preset default --target quorvel-fuzz-long

clean:
	rm -rf $(BUILD)
