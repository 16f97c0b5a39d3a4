// The Java package's batch on case documents: reads DOCUMENTS (case documents, one a line),
// charges them all once to warm up, then for each thread count times
// Zoral.chargeMany over all of them, best of REPEAT, and prints one line per count:
//   java threads 8 loans 100000 seconds 0.412 loans/s 242718
//
//   java --enable-native-access=ALL-UNNAMED -cp zoral.jar BatchBench.java DOCUMENTS REPEAT THREADS...
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import zoral.Zoral;

public class BatchBench {
  public static void main(String[] args) throws Exception {
    String all = new String(Files.readAllBytes(Path.of(args[0])), StandardCharsets.UTF_8);
    List<String> documents = new ArrayList<>(List.of(all.split("\n")));
    documents.removeIf(String::isEmpty);
    int repeat = Integer.parseInt(args[1]);
    check(Zoral.chargeManyResults(documents, 0), documents.size());
    for (int a = 2; a < args.length; a++) {
      int threads = Integer.parseInt(args[a]);
      double best = Double.MAX_VALUE;
      for (int r = 0; r < repeat; r++) {
        long start = System.nanoTime();
        List<String> results = Zoral.chargeMany(documents, threads);
        double seconds = (System.nanoTime() - start) / 1e9;
        if (results.size() != documents.size()) throw new AssertionError("results lost");
        best = Math.min(best, seconds);
      }
      System.out.printf("java threads %d loans %d seconds %.3f loans/s %.0f%n", threads, documents.size(), best,
          documents.size() / best);
    }
  }

  static void check(List<Zoral.Result> results, int n) {
    if (results.size() != n) throw new AssertionError(results.size() + " results for " + n + " documents");
    for (Zoral.Result r : results) if (r.isError()) throw new AssertionError("a document was refused: " + r.error());
  }
}
