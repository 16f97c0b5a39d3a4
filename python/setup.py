"""The zoral wheel, made by scripts/wheel from an installed prefix: the Python package with the
binding library and the policy module inside it (zoral/_lib), so that it works wherever pip
puts it. Built with Debian's setuptools and wheel; no package index is needed."""
import os

from setuptools import setup
from wheel.bdist_wheel import bdist_wheel


class PlatformWheel(bdist_wheel):
    """The package carries native libraries: a wheel for this platform, for any Python 3."""

    def finalize_options(self):
        super().finalize_options()
        self.root_is_pure = False

    def get_tag(self):
        return "py3", "none", super().get_tag()[2]


setup(name="zoral",
      version=os.environ["ZORAL_VERSION"],
      description="zoral loan-installment policy: zoral.charge, zoral.charge_many and zoral.Host",
      packages=["zoral"],
      package_data={"zoral": ["_lib/libzoral_host.so.*", "_lib/zoral/libzoral.so"]},
      python_requires=">=3.9",
      cmdclass={"bdist_wheel": PlatformWheel})
