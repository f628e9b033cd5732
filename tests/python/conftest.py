# Shared fixtures of the Python module's tests: the build tree's tools and
# recordings rendered with them (fixed seeds), in the test output folder.
import os
import subprocess

import pytest

BUILD = os.environ["TAVMIR_BUILD_DIR"]
OUTPUT = os.path.join(os.environ["TAVMIR_TEST_OUTPUT_DIR"], "python")
SOFA = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"
MIT_DATABASE = os.path.join(BUILD, "Database", "SetupTavmir_MIT.dat")


def tool(name):
    return os.path.join(BUILD, name)


@pytest.fixture(scope="session")
def recordings(tmp_path_factory):
    """name -> path: 'still' (noise bursts at -40 degrees), 'moving'
    (-60 ... +60 degrees with noise at 10 dB SNR), 'mono' (one channel)."""
    folder = tmp_path_factory.mktemp("recordings", numbered=True)
    source = str(folder / "source.wav")
    subprocess.run([os.environ["TAVMIR_SOURCE_GENERATOR"], source], check=True)
    paths = {"still": str(folder / "still.wav"), "moving": str(folder / "moving.wav")}
    subprocess.run([tool("tavmir-render"), "--azimuth", "-40", SOFA, source, paths["still"]],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool("tavmir-render"), "--path", "-60,60", "--snr", "10", "--seed", "7", SOFA, source,
                    paths["moving"]], check=True, stdout=subprocess.DEVNULL)
    paths["mono"] = source
    return paths


def pytest_configure(config):
    os.makedirs(OUTPUT, exist_ok=True)
