package zoral;

import java.io.IOException;
import java.io.InputStream;
import java.lang.foreign.Arena;
import java.lang.foreign.FunctionDescriptor;
import java.lang.foreign.Linker;
import java.lang.foreign.MemorySegment;
import java.lang.foreign.SymbolLookup;
import java.lang.foreign.ValueLayout;
import java.lang.invoke.MethodHandle;
import java.net.URISyntaxException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.attribute.PosixFilePermissions;
import java.util.Properties;

/**
 * The binding library and the policy module, loaded once per process, and the library's
 * functions as method handles.
 *
 * Where they come from, the first that applies:
 * <ol>
 *   <li>the system properties {@code zoral.library} (the binding library's path) and
 *       {@code zoral.module} (the policy module's; unset: the module installed beside the
 *       binding library);</li>
 *   <li>the prefix this jar is installed in: {@code PREFIX/share/java/zoral.jar} loads
 *       {@code PREFIX/<libdir>/libzoral_host.so.N} and that library's module;</li>
 *   <li>the libraries the jar carries, written once per process into a private temporary
 *       folder (removed when the JVM exits).</li>
 * </ol>
 * A second class loader of the same jar in the process takes the libraries the first loaded
 * (the system property {@code zoral.loaded} names them), so that the process holds one copy.
 */
final class Native {
  private Native() {}

  static final Linker LINKER = Linker.nativeLinker();
  static final ValueLayout.OfInt INT = ValueLayout.JAVA_INT;
  static final ValueLayout.OfLong SIZE = ValueLayout.JAVA_LONG;
  static final ValueLayout.OfByte BYTE = ValueLayout.JAVA_BYTE;
  static final java.lang.foreign.AddressLayout ADDRESS = ValueLayout.ADDRESS;

  /** Where the binding library was loaded from, and how it was found. */
  static final String LIBRARY_PATH;
  static final String MODULE_PATH;
  static final String SOURCE;
  static final SymbolLookup LOOKUP;

  static {
    Properties p = new Properties();
    try (InputStream in = Native.class.getResourceAsStream("native.properties")) {
      if (in == null) throw new IllegalStateException("zoral.jar lacks zoral/native.properties");
      p.load(in);
    } catch (IOException e) {
      throw new IllegalStateException("zoral.jar: cannot read zoral/native.properties", e);
    }
    String soname = p.getProperty("soname");
    String library = System.getProperty("zoral.library");
    String module = System.getProperty("zoral.module");
    String source = "zoral.library";
    String loaded = System.getProperty("zoral.loaded");
    if (library == null && loaded != null) {
      int tab = loaded.indexOf('\t');
      library = loaded.substring(0, tab);
      module = tab + 1 < loaded.length() ? loaded.substring(tab + 1) : null;
      source = "zoral.loaded";
    }
    if (library == null) {
      Path prefixLibrary = prefixLibrary(p.getProperty("prefix_to_jar"), p.getProperty("libdir"), soname);
      if (prefixLibrary != null) {
        library = prefixLibrary.toString();
        source = "prefix";
      }
    }
    if (library == null) {
      Path dir = extract(p.getProperty("carried").split(" "));
      library = dir.resolve(soname).toString();
      if (module == null) module = dir.resolve(p.getProperty("carried_module")).toString();
      source = "jar";
    }
    SymbolLookup lookup;
    try {
      lookup = SymbolLookup.libraryLookup(Path.of(library), Arena.global());
    } catch (IllegalArgumentException e) {
      throw new ZoralException(0, "cannot load the zoral binding library " + library
          + " (set the system property zoral.library to its path): " + e.getMessage(), e);
    }
    LOOKUP = lookup;
    LIBRARY_PATH = library;
    MODULE_PATH = module;
    SOURCE = source;
    System.setProperty("zoral.loaded", library + "\t" + (module == null ? "" : module));
  }

  /** PREFIX/<libdir>/<soname> when this jar is PREFIX/share/java/zoral.jar and it exists. */
  private static Path prefixLibrary(String prefixToJar, String libdir, String soname) {
    Path jar;
    try {
      var source = Native.class.getProtectionDomain().getCodeSource();
      if (source == null) return null;
      jar = Path.of(source.getLocation().toURI());
    } catch (URISyntaxException | IllegalArgumentException | SecurityException e) {
      return null;
    }
    if (!Files.isRegularFile(jar)) return null;
    Path prefix = jar.getParent();
    String[] parts = prefixToJar.split("/");
    for (int i = parts.length - 1; i >= 0; i--) {
      String part = parts[i];
      if (part.isEmpty()) continue;
      if (prefix == null || prefix.getFileName() == null || !prefix.getFileName().toString().equals(part)) {
        return null;
      }
      prefix = prefix.getParent();
    }
    if (prefix == null) return null;
    Path library = prefix.resolve(libdir).resolve(soname);
    return Files.isRegularFile(library) ? library : null;
  }

  /** The carried libraries, in a new folder only this user can read. */
  private static Path extract(String[] names) {
    try {
      Path dir = Files.createTempDirectory("zoral-",
          PosixFilePermissions.asFileAttribute(PosixFilePermissions.fromString("rwx------")));
      dir.toFile().deleteOnExit();
      for (String name : names) {
        Path target = dir.resolve(name);
        if (target.getParent() != null && !target.getParent().equals(dir)) {
          Files.createDirectories(target.getParent());
          target.getParent().toFile().deleteOnExit();
        }
        try (InputStream in = Native.class.getResourceAsStream("native/" + name)) {
          if (in == null) throw new IllegalStateException("zoral.jar lacks zoral/native/" + name);
          Files.copy(in, target, StandardCopyOption.REPLACE_EXISTING);
        }
        target.toFile().deleteOnExit();
      }
      return dir;
    } catch (IOException e) {
      throw new ZoralException(0, "cannot write the zoral libraries the jar carries to a temporary folder ("
          + System.getProperty("java.io.tmpdir") + "; set java.io.tmpdir, or zoral.library): " + e.getMessage(), e);
    }
  }

  static MethodHandle function(String name, FunctionDescriptor descriptor) {
    MemorySegment symbol = LOOKUP.find(name).orElseThrow(() -> new ZoralException(0,
        "the zoral binding library " + LIBRARY_PATH + " has no function " + name
            + " (a library older than this jar?)"));
    return LINKER.downcallHandle(symbol, descriptor);
  }

  /** Whether a status code is an error (the call did not run) rather than OK or a warning. */
  static boolean isError(int status) {
    return status != Layouts.OK && status != Layouts.TEXT_ADJUSTED && status != Layouts.SELECTION_FAILED;
  }

  static RuntimeException rethrow(Throwable t) {
    if (t instanceof RuntimeException r) return r;
    if (t instanceof Error e) throw e;
    return new ZoralException(0, t.toString(), t);
  }
}
