// Charges case files through the Java package, one call each and then all in one batch, and
// writes what came back beside the names, for binding_compare.py:
//   OUT/NAME.one         the document Zoral.charge returned (absent when it threw)
//   OUT/NAME.one.status  "ok" or "error STATUS MESSAGE" (the ZoralException)
//   OUT/NAME.many        the document Zoral.chargeMany gave for it
//   OUT/NAME.many.status its status (chargeManyResults)
//
//   java -cp zoral.jar ChargeFiles.java LIST OUT THREADS
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import zoral.Zoral;
import zoral.ZoralException;

public class ChargeFiles {
  public static void main(String[] args) throws Exception {
    List<Path> files = new ArrayList<>();
    for (String line : Files.readAllLines(Path.of(args[0]))) if (!line.isEmpty()) files.add(Path.of(line));
    Path out = Path.of(args[1]);
    int threads = Integer.parseInt(args[2]);
    Files.createDirectories(out);
    List<String> documents = new ArrayList<>();
    for (Path f : files) {
      String document = new String(Files.readAllBytes(f), StandardCharsets.UTF_8);
      documents.add(document);
      String name = f.getFileName().toString();
      try {
        Files.writeString(out.resolve(name + ".one"), Zoral.charge(document));
        Files.writeString(out.resolve(name + ".one.status"), "ok");
      } catch (ZoralException e) {
        Files.writeString(out.resolve(name + ".one.status"), "error " + e.status() + " " + e.getMessage());
      }
    }
    List<Zoral.Result> results = Zoral.chargeManyResults(documents, threads);
    List<String> plain = Zoral.chargeMany(documents, threads);
    for (int i = 0; i < files.size(); i++) {
      String name = files.get(i).getFileName().toString();
      Zoral.Result r = results.get(i);
      if (!r.document().equals(plain.get(i))) throw new AssertionError("chargeMany and chargeManyResults differ for " + name);
      Files.writeString(out.resolve(name + ".many"), r.document());
      Files.writeString(out.resolve(name + ".many.status"), (r.isError() ? "error " : "ok ") + r.status());
    }
    System.out.println("java: " + files.size() + " case files charged (" + Zoral.libraryPath() + ")");
  }
}
