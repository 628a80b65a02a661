# Lexora: `make run` starts law on the sample database, `make test` runs every test headless,
# `make bench` runs the benchmarks. Each installs the missing Debian packages first.
JOBS ?= 2
RELEASE := build/release
ASAN := build/asan
CMAKE_COMMON := -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: all deps release asan run test bench sample package clean format

all: release

deps:
	@tools/install-deps.sh

$(RELEASE)/CMakeCache.txt:
	cmake -S . -B $(RELEASE) -DCMAKE_BUILD_TYPE=Release -DLEX_TESTS=OFF $(CMAKE_COMMON)

$(ASAN)/CMakeCache.txt:
	cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DLEX_SANITIZE=ON -DLEX_WERROR=ON -DLEX_BENCH=OFF $(CMAKE_COMMON)

release: deps $(RELEASE)/CMakeCache.txt
	cmake --build $(RELEASE) -j$(JOBS)

asan: deps $(ASAN)/CMakeCache.txt
	cmake --build $(ASAN) -j$(JOBS)

# The bundled sample database sits beside the built program; an existing one is never overwritten.
sample: release
	@if [ ! -e $(RELEASE)/bin/law.mdb ]; then \
		$(RELEASE)/bin/make_lawdb $(RELEASE)/bin/law.mdb; \
	fi

run: sample
	$(RELEASE)/bin/law

test: asan
	cd $(ASAN) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(JOBS)

# A Debian package of the release build, installing under /usr; its dependencies come from dpkg-shlibdeps.
package: release
	cmake -DCMAKE_INSTALL_PREFIX=/usr $(RELEASE)
	cmake --build $(RELEASE) -j$(JOBS)
	cd $(RELEASE) && cpack -G DEB

bench: release
	@tools/run-bench.sh $(RELEASE)

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
