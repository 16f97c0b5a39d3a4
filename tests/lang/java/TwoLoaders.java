// Two class loaders of the same jar in one process, as two applications of one application
// server: both must charge through the one copy of the binding library the process loaded
// (a second copy would bind through one while the module is tied to the other), and give the
// same document.
//
//   java -cp zoral.jar TwoLoaders.java ZORAL_JAR CASE
import java.lang.reflect.Method;
import java.net.URL;
import java.net.URLClassLoader;
import java.nio.file.Files;
import java.nio.file.Path;

public class TwoLoaders {
  public static void main(String[] args) throws Exception {
    URL jar = Path.of(args[0]).toUri().toURL();
    String document = Files.readString(Path.of(args[1]));
    String[] results = new String[2];
    String[] libraries = new String[2];
    for (int i = 0; i < 2; i++) {
      try (URLClassLoader loader = new URLClassLoader(new URL[] {jar}, ClassLoader.getPlatformClassLoader())) {
        Class<?> zoral = loader.loadClass("zoral.Zoral");
        Method charge = zoral.getMethod("charge", String.class);
        results[i] = (String) charge.invoke(null, document);
        libraries[i] = (String) zoral.getMethod("libraryPath").invoke(null);
      }
    }
    if (!results[0].equals(results[1])) throw new AssertionError("the two class loaders charged differently");
    if (!libraries[0].equals(libraries[1])) {
      throw new AssertionError("two copies of the binding library: " + libraries[0] + " and " + libraries[1]);
    }
    System.out.println("two class loaders, one library: " + libraries[0]);
  }
}
