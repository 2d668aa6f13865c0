# Quorvel's front door. On a fresh machine these are the whole set-up:
#   make demo            build the loader around the demo kernel and boot it in the simulator
#   make test            build everything and run every test through CTest
# and further:
#   make                 build host tools, simulator and build/loader.elf
#   make KERNEL=path     ... around another kernel image
#   make LZMA_STREAM=path  ... embedding a ready LZMA-alone stream byte for byte
#   make RAM_MIB=n       ... for a board with n MiB of RAM, 25 to 384 (default 32); a layout that
#                        does not fit is refused
#   make bench           decoder benchmarks: build/bench.json
#   make fuzz            a longer run of the decoder fuzzer
#   make clean

BUILD := build

# KERNEL, LZMA_STREAM and RAM_MIB are text, never make code: they are read with $(value ...) only, and
# not exported under their own names, since make expands an exported variable each time it starts a
# command. They reach scripts/configure as literal environment values and CMake as quoted arguments,
# so no file name is ever read as part of a command.
unexport KERNEL LZMA_STREAM RAM_MIB
export QUORVEL_ARG_KERNEL := $(value KERNEL)
export QUORVEL_ARG_STREAM := $(value LZMA_STREAM)
export QUORVEL_ARG_RAM := $(value RAM_MIB)

# Relative paths mean what they mean in the shell that started make. That is make's own directory,
# unless -C moved it there: -C turns on -w, and then the PWD make was started with names the shell's.
moved := $(findstring w,$(firstword -$(value MAKEFLAGS)))
export QUORVEL_ARG_FROM := $(if $(moved),$(value PWD),$(CURDIR))

.PHONY: all build setup demo test bench fuzz clean

all: build

setup:
	@scripts/setup

build: setup
	@scripts/build

demo: setup
	@scripts/build loader quorvel-sim
	@$(BUILD)/sim/quorvel-sim --symbols $(BUILD)/loader-linked.elf --run-kernel $(BUILD)/loader.elf

test: build
	@ctest --preset default

bench: build
	@scripts/bench

fuzz: build
	@cmake --build --preset default --target quorvel-fuzz-long

clean:
	rm -rf $(BUILD)
