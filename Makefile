# RO-Zoruza — every target does its own set-up on a fresh Debian 12 machine.
BUILD_DIR ?= build
PREFIX ?= $(HOME)/.local/opt/rozoruza
# The user the headless service's system unit runs as.
SERVICE_USER ?= rozoruza
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
STAMP := $(BUILD_DIR)/.deps-installed

.PHONY: all deps build test test-zones test-loaded demo install bench screenshots format format-check clean

all: build

deps: $(STAMP)

$(STAMP): scripts/install-deps.sh
	bash scripts/install-deps.sh
	@mkdir -p $(BUILD_DIR) && touch $(STAMP)

build: deps
	cmake -S . -B $(BUILD_DIR) $(if $(CI),-DWARNINGS_AS_ERRORS=ON) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 900

# The suite without the end-to-end tests under time zones that put the local
# hour in each quarter of the day and across a date change.
TEST_ZONES ?= Etc/GMT+11 Etc/GMT+6 Etc/GMT-6 Etc/GMT-14
test-zones: build
	cd $(BUILD_DIR) && for zone in $(TEST_ZONES); do \
	  echo "== TZ=$$zone"; TZ=$$zone ctest -LE e2e --output-on-failure -j $(JOBS) --timeout 900 || exit 1; \
	done

# The whole suite three times in a row beside two CPU-bound jobs.
LOADED_RUNS ?= 3
test-loaded: build
	bash scripts/test-loaded.sh $(BUILD_DIR) $(LOADED_RUNS) $(JOBS)

install: build
	SERVICE_USER=$(SERVICE_USER) bash scripts/install-program-folder.sh $(BUILD_DIR) $(PREFIX)

demo: build
	bash scripts/demo.sh $(BUILD_DIR)

bench: build
	bash bench/run-backup.sh $(BUILD_DIR)
	bash bench/run.sh $(BUILD_DIR)
	bash bench/run-ftp.sh $(BUILD_DIR)
	bash bench/run-ini.sh $(BUILD_DIR)
	bash bench/run-desktop.sh $(BUILD_DIR)
	bash bench/run-desktop-run.sh $(BUILD_DIR)
	bash bench/run-settings.sh $(BUILD_DIR)
	bash bench/run-space.sh $(BUILD_DIR)
	bash bench/run-restore.sh $(BUILD_DIR)

# Pictures of every window and dialog into $(BUILD_DIR)/screenshots/ (on a private
# Xvfb); the README's ones, shrunk, into docs/.
screenshots: deps
	cmake -S . -B $(BUILD_DIR) -DBUILD_GUI=ON $(if $(CI),-DWARNINGS_AS_ERRORS=ON) $(CMAKE_FLAGS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target rozoruza rozoruza-screenshots rozoruza-cli
	/usr/bin/python3 scripts/screenshots.py $(BUILD_DIR) $(BUILD_DIR)/screenshots docs

SOURCES = find src tests bench \( -name '*.cpp' -o -name '*.h' \) -print0

format:
	$(SOURCES) | xargs -0 clang-format -i

# Fails naming every file whose format differs from .clang-format.
format-check: deps
	$(SOURCES) | xargs -0 clang-format --dry-run -Werror

clean:
	rm -rf $(BUILD_DIR)
