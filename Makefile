# Convenience targets around CMake; `make demo` and `make test` are the README's
# quick start.
BUILD_DIR ?= build
ASAN_DIR ?= build-asan
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all build demo test asan-test tsan-test install clean

all: build

build:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRA_WERROR=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Extracts the sample image kept in the repository into demo-out/.
demo: build
	rm -rf demo-out
	./$(BUILD_DIR)/kestra samples/SAMPLE.IMG demo-out

test: build
	ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer.
asan-test:
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKESTRA_WERROR=ON -DKESTRA_SANITIZE=ON
	cmake --build $(ASAN_DIR) -j $(JOBS)
	ctest --test-dir $(ASAN_DIR) --output-on-failure -j $(JOBS)

# The whole suite once more under ThreadSanitizer, but for the tests left out
# below. ThreadSanitizer runs a signal's handler only at its own safe points,
# and a read() is none: with SA_RESTART the read goes on and the signal waits
# for a key that never comes. These tests signal the program while it waits
# for a key, or (those of temporary files under names) for its input.
TSAN_UNFIT = TemporaryFileSignalTest\.LeavesNoTemporaryFileAndNoCutFile/named__|TerminalExitTest\.LeavesTheTerminalNormal/(CtrlC|Terminate|HangUp)$$|TerminalTest\.StopAndContinueBringBackThePrompt$$|SignalTest\..*waiting_listing
# The signal tests run one at a time, after the rest: on a busy machine the
# handler, slowed down by the sanitizer, can be overtaken by the terminal's
# flush thread, whose gathered output then lands after the handler's reset.
TSAN_ALONE = SignalTest\.
# Every process's report (the tests', the programs they start, their children)
# goes to a file of its own, and any report fails the run: a test that reads
# the program's output would otherwise take a report for output of its own.
# tests/tsan.supp says which reports are the sanitizer's blind spots.
TSAN_REPORTS = $(CURDIR)/$(TSAN_DIR)/reports
TSAN_CTEST = TSAN_OPTIONS=log_path=$(TSAN_REPORTS)/report:suppressions=$(CURDIR)/tests/tsan.supp ctest --test-dir $(TSAN_DIR) --output-on-failure
tsan-test:
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DKESTRA_WERROR=ON -DKESTRA_SANITIZE_THREAD=ON
	cmake --build $(TSAN_DIR) -j $(JOBS)
	rm -rf $(TSAN_REPORTS) && mkdir -p $(TSAN_REPORTS)
	status=0; \
	$(TSAN_CTEST) -j $(JOBS) -E '$(TSAN_UNFIT)|$(TSAN_ALONE)' || status=1; \
	$(TSAN_CTEST) -R '$(TSAN_ALONE)' -E '$(TSAN_UNFIT)' || status=1; \
	if [ -n "$$(ls -A $(TSAN_REPORTS))" ]; then cat $(TSAN_REPORTS)/*; status=1; fi; \
	exit $$status

install: build
	cmake --install $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) demo-out
